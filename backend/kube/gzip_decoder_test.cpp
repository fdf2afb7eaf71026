/*
 * Tests GzipDecoder on data compressed here with zlib: fed in pieces of different sizes,
 * corrupted, or cut short. Also tests that BodyBuffer keeps every byte and leaves spare padding,
 * whether or not the length was announced.
 */
#include "backend/kube/gzip_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "backend/kube/body_buffer.h"

namespace tavrin::kube {
namespace {

std::string gzip(const std::string& in) {
  z_stream zs{};
  // 16 + MAX_WBITS makes deflate write gzip framing, the format the decoder inflates.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound plus a margin leaves room for the whole output, so one Z_FINISH call completes
  // the stream and total_out is its length.
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string sampleJson(std::size_t items) {
  std::string s = R"({"kind":"PodList","items":[)";
  for (std::size_t i = 0; i < items; ++i) {
    if (i) s += ',';
    s += R"({"metadata":{"name":"pod-)" + std::to_string(i) + R"(","namespace":"ns-)" + std::to_string(i % 7) +
         R"("},"status":{"phase":"Running"}})";
  }
  return s + "]}";
}

// Feeds the compressed body in pieces of every awkward size, as a socket would.
TEST(GzipDecoderTest, InflatesAcrossPieceBoundaries) {
  const std::string plain = sampleJson(20000);  // several MB, so output crosses many buffer pieces
  const std::string packed = gzip(plain);
  // One-byte and seven-byte pieces split the header and the compressed blocks at odd places. 4096
  // is socket-sized, and the whole body at once covers the single-call path.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, packed.size()}) {
    GzipDecoder dec;
    BodyBuffer out;
    for (std::size_t off = 0; off < packed.size(); off += piece) {
      ASSERT_TRUE(dec.Write(packed.data() + off, std::min(piece, packed.size() - off), out)) << dec.error();
    }
    EXPECT_TRUE(dec.finished());
    std::string got = out.Take();
    EXPECT_EQ(got, plain) << "piece " << piece;
    EXPECT_GE(got.capacity(), got.size() + BodyBuffer::kPadding);
  }
}

TEST(GzipDecoderTest, CorruptAndTruncatedInput) {
  const std::string packed = gzip(sampleJson(100));
  {
    GzipDecoder dec;
    BodyBuffer out;
    EXPECT_FALSE(dec.Write("this is not gzip at all", 23, out));
    EXPECT_FALSE(dec.error().empty());
  }
  {
    std::string broken = packed;
    // inflate may not notice flipped bytes in the middle until it checks the trailer, so the test
    // accepts either a failed Write or a stream that never finishes.
    broken[broken.size() / 2] ^= 0x5a;
    broken[broken.size() / 2 + 1] ^= 0x33;
    GzipDecoder dec;
    BodyBuffer out;
    bool ok = dec.Write(broken.data(), broken.size(), out);
    EXPECT_TRUE(!ok || !dec.finished());
  }
  {
    GzipDecoder dec;
    BodyBuffer out;
    // Dropping the last 10 bytes removes the 8-byte gzip trailer (CRC32 and length) plus some
    // data. Write still succeeds, but the stream is not finished.
    ASSERT_TRUE(dec.Write(packed.data(), packed.size() - 10, out));
    EXPECT_FALSE(dec.finished());  // the caller reports the cut-off body
  }
}

TEST(BodyBufferTest, KnownAndUnknownLengths) {
  std::mt19937 rng(7);
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  struct Case {
    const char* name;
    std::optional<std::size_t> expect;
  } cases[] = {{"unknown", std::nullopt}, {"exact", data.size()}, {"announced too small", 1000}};
  for (const auto& c : cases) {
    BodyBuffer b;
    // The "announced too small" case checks that an ExpectSize hint below the real length still
    // keeps every byte.
    if (c.expect) b.ExpectSize(*c.expect);
    // 3145745 bytes in 100000-byte steps gives 31 full appends and a last one of 45745 bytes.
    for (std::size_t off = 0; off < data.size(); off += 100000) {
      b.Append(data.data() + off, std::min<std::size_t>(100000, data.size() - off));
    }
    std::string got = b.Take();
    EXPECT_EQ(got.size(), data.size()) << c.name;
    EXPECT_TRUE(got == data) << c.name;
    EXPECT_GE(got.capacity(), got.size() + BodyBuffer::kPadding) << c.name;
  }
  BodyBuffer empty;
  std::string e = empty.Take();
  EXPECT_TRUE(e.empty());
  EXPECT_GE(e.capacity(), BodyBuffer::kPadding);
}

}  // namespace
}  // namespace tavrin::kube

/*
 * Wraps zlib to produce and read gzip-framed data in a single pass each way: compression hands
 * over the whole input with one `Z_FINISH` call, and decompression inflates through a fixed 64 KiB
 * buffer until the stream ends.
 */
#include "tools/kube-sim/gzip_codec.h"

#include <zlib.h>

namespace tavrin::sim {

std::string GzipCodec::Compress(std::string_view data, int level) {
  z_stream zs{};
  // 15 window bits + 16 selects the gzip wrapper instead of zlib's own.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out;
  // With room for the worst-case size, the single `Z_FINISH` call below can finish the whole
  // stream without looping.
  out.resize(deflateBound(&zs, data.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // An empty result signals failure, because even empty input compresses to a non-empty gzip
  // stream.
  if (rc != Z_STREAM_END) return {};
  return out;
}

bool GzipCodec::Decompress(std::string_view data, std::string& out) {
  z_stream zs{};
  // 15 + 16 window bits make inflate accept only the gzip wrapper.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[65536];
  int rc = Z_OK;
  // Decoding stops at the end of the first gzip member; any bytes after it are ignored. Output is
  // appended to whatever `out` already holds.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    // All input has been used and no progress is possible, so the stream is truncated; `rc` is not
    // `Z_STREAM_END`, and the call returns false.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

}  // namespace tavrin::sim

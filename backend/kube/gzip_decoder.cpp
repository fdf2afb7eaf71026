#include "backend/kube/gzip_decoder.h"

namespace tavrin::kube {

namespace {
constexpr std::size_t kInflateStep = 16 * 1024;  // minimum room; sinks usually offer more
}

GzipDecoder::GzipDecoder() {
  // 16 + MAX_WBITS: gzip framing only, as sent for Content-Encoding: gzip.
  if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) error_ = "gzip: cannot initialise inflater";
}

GzipDecoder::~GzipDecoder() { inflateEnd(&zs_); }

bool GzipDecoder::Write(const char* data, std::size_t n, ByteSink& out) {
  if (!error_.empty()) return false;
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zs_.avail_in = static_cast<uInt>(n);
  while (zs_.avail_in > 0) {
    if (finished_) {
      // Another gzip member may follow the first one; anything else is garbage.
      if (inflateReset(&zs_) != Z_OK) {
        error_ = "gzip: cannot reset inflater";
        return false;
      }
      finished_ = false;
    }
    std::span<char> room = out.Prepare(kInflateStep);
    zs_.next_out = reinterpret_cast<Bytef*>(room.data());
    zs_.avail_out = static_cast<uInt>(room.size());
    int rc = inflate(&zs_, Z_NO_FLUSH);
    std::size_t produced = room.size() - zs_.avail_out;
    out.Commit(produced);
    if (rc == Z_STREAM_END) {
      finished_ = true;
      continue;
    }
    if (rc == Z_BUF_ERROR && produced == 0 && zs_.avail_in > 0) {
      error_ = "gzip: invalid header";
      return false;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error_ = std::string("gzip: ") + (zs_.msg ? zs_.msg : "invalid data");
      return false;
    }
  }
  return true;
}

}  // namespace tavrin::kube

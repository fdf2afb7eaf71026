#pragma once
#include <cstddef>
#include <string>

#include <zlib.h>

#include "backend/kube/byte_sink.h"

namespace tavrin::kube {

// Streaming gzip inflater: compressed pieces in, plain bytes written into a sink.
class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Returns false on corrupt input; error() then tells why.
  bool Write(const char* data, std::size_t n, ByteSink& out);
  // True once the whole gzip stream (trailer included) has been seen.
  bool finished() const { return finished_; }
  const std::string& error() const { return error_; }

 private:
  z_stream zs_{};
  bool finished_ = false;
  std::string error_;
};

}  // namespace tavrin::kube

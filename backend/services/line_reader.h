#pragma once
// Gathers a log stream into whole lines, each with its closing newline, through a 4096-byte
// buffer. A piece after the last newline is never handed out.

#include <cstddef>
#include <string>

#include "backend/kube/kube_error.h"
#include "backend/kube/log_stream.h"

namespace tavrin::services {

class LineReader {
 public:
  explicit LineReader(kube::LogStream& stream) : stream_(stream) {}

  // true with the next line; false at the log's normal end; the stream's error otherwise.
  kube::Result<bool> Next(std::string& line);

  // True when the next Next() can answer from what is already received, without waiting.
  bool HasLine();

 private:
  static constexpr std::size_t kBufferSize = 4096;
  kube::LogStream& stream_;
  char buf_[kBufferSize];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  const char* newline_ = nullptr;  // the next newline at or after pos_, once HasLine found it
};

}  // namespace tavrin::services

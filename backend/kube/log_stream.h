#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/kube/kube_error.h"

namespace tavrin::kube {

struct LogOptions {
  std::string container;  // empty: not sent, the API server picks
  bool follow = false;
  std::optional<std::int64_t> tail_lines;
  bool timestamps = false;
  bool previous = false;
  std::optional<std::int64_t> limit_bytes;
};

// The body of a pod's log request. The client's request time-out bounds the whole
// stream, counted from the request's start. Read blocks; Cancel may come from any thread.
class LogStream {
 public:
  virtual ~LogStream() = default;
  // Up to n bytes; 0 means the log ended normally. The time-out, a dropped connection or
  // Cancel give an error.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
  // Bytes already received that the next Read hands out without waiting.
  virtual std::string_view Buffered() const { return {}; }
  virtual void Cancel() = 0;
};

}  // namespace tavrin::kube

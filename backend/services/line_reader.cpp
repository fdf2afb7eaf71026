/*
 * Splits a log stream into newline-terminated lines through a fixed buffer. Next appends pieces
 * across refills until it meets a newline. HasLine peeks without blocking and caches the newline
 * it finds in newline_, which Next then uses instead of searching again.
 */
#include "backend/services/line_reader.h"

#include <cstring>

namespace tavrin::services {

kube::Result<bool> LineReader::Next(std::string& line) {
  line.clear();
  for (;;) {
    if (pos_ < len_) {
      const char* start = buf_ + pos_;
      // A newline cached by HasLine lies in the current buffer at or after pos_; clearing it right
      // away keeps it from outliving a refill.
      const auto* nl = newline_ != nullptr ? newline_ : static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      newline_ = nullptr;
      if (nl != nullptr) {
        std::size_t take = static_cast<std::size_t>(nl - start) + 1;
        line.append(start, take);
        pos_ += take;
        return kube::Result<bool>(boost::system::in_place_value, true);
      }
      line.append(start, len_ - pos_);
    }
    pos_ = len_ = 0;
    auto r = stream_.Read(buf_, kBufferSize);
    if (!r) return r.error();
    // A zero-byte read returns false even when line already holds a trailing piece without a
    // newline.
    if (*r == 0) return kube::Result<bool>(boost::system::in_place_value, false);
    len_ = *r;
  }
}

bool LineReader::HasLine() {
  if (newline_ != nullptr) return true;
  if (pos_ < len_) newline_ = static_cast<const char*>(std::memchr(buf_ + pos_, '\n', len_ - pos_));
  if (newline_ != nullptr) return true;
  // The line may end in what the stream has already received: reading it then cannot wait.
  const std::string_view more = stream_.Buffered();
  return !more.empty() && std::memchr(more.data(), '\n', more.size()) != nullptr;
}

}  // namespace tavrin::services

#pragma once
// A writer of whole lines with a header of date, time, caller and prefix chosen by a flags
// word. Each line goes out in one write call, under a lock of its own.

#include <mutex>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>

namespace tavrin::logwrap {

// Bits of the flags word.
enum LineFlags : int {
  kDate = 1,           // 2025/03/04
  kTime = 2,           // 12:34:56
  kMicroseconds = 4,   // 12:34:56.123456 (implies kTime)
  kLongFile = 8,       // /full/path/file.cpp:45:
  kShortFile = 16,     // file.cpp:45: (wins over kLongFile)
  kUTC = 32,           // universal time instead of local time
  kMessagePrefix = 64  // the prefix after the date and time instead of at the line's start
};

class LineLogger {
 public:
  LineLogger(std::ostream& writer, std::string prefix, int flags);

  // Appends a line break unless the message already ends with one. A failing writer
  // loses the line and is left usable for the next one.
  void Output(std::string_view message, const std::source_location& loc);

  // The header as it would stand before a message written at `when` (for tests too).
  static std::string Header(std::string_view prefix, int flags, std::string_view file, unsigned line,
                            long long unix_micros);

 private:
  std::ostream& writer_;
  std::string prefix_;
  int flags_;
  std::mutex lock_;
};

// The part of a path after its last separator; both '/' and '\\' count.
std::string_view BaseName(std::string_view path);

}  // namespace tavrin::logwrap

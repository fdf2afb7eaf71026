/*
 * Builds and writes whole log lines. Header composes a line's start from the flags word in a fixed
 * order: the prefix (unless kMessagePrefix moves it), the date, the time with optional
 * microseconds, file and line, and then the prefix when it was moved. Output stamps the current
 * wall-clock time, appends the message and one line break, and writes the result to the shared
 * stream in a single write under the logger's mutex.
 */
#include "backend/logwrap/line_logger.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

namespace tavrin::logwrap {

std::string_view BaseName(std::string_view path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

LineLogger::LineLogger(std::ostream& writer, std::string prefix, int flags)
    : writer_(writer), prefix_(std::move(prefix)), flags_(flags) {}

std::string LineLogger::Header(std::string_view prefix, int flags, std::string_view file, unsigned line,
                               long long unix_micros) {
  std::string out;
  out.reserve(64);
  if (!(flags & kMessagePrefix)) out.append(prefix);
  if (flags & (kDate | kTime | kMicroseconds)) {
    // Division truncates toward zero, so an instant before the epoch gives a negative remainder;
    // for example, -1 gives secs 0 and micros -1, which is corrected below to secs -1 and micros
    // 999999.
    std::time_t secs = static_cast<std::time_t>(unix_micros / 1000000);
    long long micros = unix_micros % 1000000;
    if (micros < 0) {
      micros += 1000000;
      --secs;
    }
    std::tm tm{};
    // The reentrant _r forms fill a caller-owned tm, so concurrent loggers do not share a static
    // result.
    if (flags & kUTC) {
      gmtime_r(&secs, &tm);
    } else {
      localtime_r(&secs, &tm);
    }
    char buf[64];
    if (flags & kDate) {
      std::snprintf(buf, sizeof buf, "%04d/%02d/%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
      out.append(buf);
    }
    // kMicroseconds on its own still prints the time, with the fraction added after it.
    if (flags & (kTime | kMicroseconds)) {
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
      out.append(buf);
      if (flags & kMicroseconds) {
        std::snprintf(buf, sizeof buf, ".%06lld", micros);
        out.append(buf);
      }
      out.push_back(' ');
    }
  }
  if (flags & (kShortFile | kLongFile)) {
    if (file.empty()) file = "???";
    // When both file bits are set, the short form wins because this check comes after the long
    // one.
    if (flags & kShortFile) file = BaseName(file);
    out.append(file);
    out.push_back(':');
    out.append(std::to_string(line));
    out.append(": ");
  }
  if (flags & kMessagePrefix) out.append(prefix);
  return out;
}

void LineLogger::Output(std::string_view message, const std::source_location& loc) {
  auto now = std::chrono::system_clock::now();
  long long micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const char* file = loc.file_name();
  std::string line = Header(prefix_, flags_, file ? std::string_view(file) : std::string_view(), loc.line(), micros);
  line.append(message);
  // Exactly one line break ends the line; a message that already ends with one gets no second one.
  if (message.empty() || message.back() != '\n') line.push_back('\n');

  // The header is built outside the lock; only the write and flush are serialised.
  std::lock_guard guard(lock_);
  try {
    writer_.write(line.data(), static_cast<std::streamsize>(line.size()));
    writer_.flush();
  } catch (const std::exception&) {
    // A writer that throws loses this line; logging must never take the caller down.
  }
  // Clears badbit or failbit left by a failed write so the next line is attempted on a usable
  // stream.
  if (!writer_) writer_.clear();
}

}  // namespace tavrin::logwrap

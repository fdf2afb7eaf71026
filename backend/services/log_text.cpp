/*
 * Cleans log text for display. StripColors removes ANSI colour sequences in place, RepairUtf8
 * replaces ill-formed UTF-8 with U+FFFD, and WriteStderrLine writes timestamped diagnostics to
 * standard error.
 */
#include "backend/services/log_text.h"

#include <simdjson.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "backend/types/utf8.h"

namespace tavrin::services {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

void StripColors(std::string& line) {
  const char* esc = static_cast<const char*>(std::memchr(line.data(), 0x1b, line.size()));
  if (esc == nullptr) return;
  // Bytes before the first escape are already in place, so compaction starts writing there; out
  // never passes i, so copying within the same string reads each byte before overwriting it.
  std::size_t out = static_cast<std::size_t>(esc - line.data());
  std::size_t i = out;
  const std::size_t n = line.size();
  while (i < n) {
    if (line[i] == 0x1b && i + 1 < n && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < n && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';')) ++j;
      // Example: ESC [ 3 1 m is skipped whole, while ESC [ 3 1 followed by a non-letter or the
      // line's end copies the escape and continues byte by byte.
      if (j < n && isAsciiLetter(line[j])) {
        i = j + 1;
        continue;
      }
    }
    line[out++] = line[i++];
  }
  line.resize(out);
}

void RepairUtf8(std::string& text) {
  // Valid text returns here without any copy.
  if (simdjson::validate_utf8(text.data(), text.size())) return;
  std::string out;
  out.reserve(text.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t bad = 0;
    std::size_t len = types::Utf8SequenceLength(p + i, n - i, bad);
    if (len > 0) {
      out.append(text, i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips the byte count Utf8SequenceLength reported in bad, so one U+FFFD stands for that
      // whole run.
      i += bad;
    }
  }
  text.swap(out);
}

void WriteStderrLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::size_t k = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line;
  line.reserve(k + message.size() + 1);
  line.append(stamp, k).append(message);
  // A message that already ends in a newline gets no second one.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  const char* d = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, d, left);
    // A failed or zero-byte write ends the loop, and the rest of the line is dropped rather than
    // retried.
    if (w <= 0) break;
    d += w;
    left -= static_cast<std::size_t>(w);
  }
}

}  // namespace tavrin::services

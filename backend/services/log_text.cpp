#include "backend/services/log_text.h"

#include <simdjson.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace tavrin::services {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the well-formed sequence starting at p, or 0 with *valid_prefix set to the
// length of its maximal ill-formed subpart (at least 1).
std::size_t sequenceLength(const unsigned char* p, std::size_t avail, std::size_t* valid_prefix) {
  unsigned char b = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    *valid_prefix = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < need; ++i) {
    if (i >= avail) break;
    unsigned char c = p[i];
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) break;
  }
  if (i == need) return need;
  *valid_prefix = i;
  return 0;
}

}  // namespace

void StripColors(std::string& line) {
  const char* esc = static_cast<const char*>(std::memchr(line.data(), 0x1b, line.size()));
  if (esc == nullptr) return;
  std::size_t out = static_cast<std::size_t>(esc - line.data());
  std::size_t i = out;
  const std::size_t n = line.size();
  while (i < n) {
    if (line[i] == 0x1b && i + 1 < n && line[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < n && ((line[j] >= '0' && line[j] <= '9') || line[j] == ';')) ++j;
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
  if (simdjson::validate_utf8(text.data(), text.size())) return;
  std::string out;
  out.reserve(text.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t bad = 0;
    std::size_t len = sequenceLength(p + i, n - i, &bad);
    if (len > 0) {
      out.append(text, i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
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
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  const char* d = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, d, left);
    if (w <= 0) break;
    d += w;
    left -= static_cast<std::size_t>(w);
  }
}

}  // namespace tavrin::services

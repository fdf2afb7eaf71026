/*
 * Lower-cases UTF-8 text one code point at a time. decodeUtf8 reads a strictly valid sequence,
 * ToLowerSimple(char32_t) maps it through the range table kRows, and appendUtf8 encodes the
 * result. Invalid bytes are copied one at a time, so malformed stretches of the input come out
 * byte for byte unchanged.
 */
#include "backend/config/unicode_lower.h"

#include <cstdint>

namespace tavrin::config {

namespace {

// Covers first..last; of those, the code points first, first+stride, first+2·stride and so on map
// by adding delta.
struct LowerRow {
  char32_t first;
  char32_t last;
  std::uint8_t stride;
  std::int32_t delta;
};

// The early break in ToLowerSimple needs these rows ordered by first.
constexpr LowerRow kRows[] = {
#include "backend/config/unicode_lower_table.inc"
};

// Example: U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, 0 when malformed
// (overlong forms, surrogates and values past U+10FFFF included).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& out) {
  auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t c, min;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // For instance, C0 80 decodes to 0, which is below the two-byte minimum of 0x80, so it is
  // rejected.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return len;
}

}  // namespace

char32_t ToLowerSimple(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Rows may interleave (stride 2), so every row that spans c is asked.
  for (const auto& r : kRows) {
    if (r.first > c) break;
    // With a row first=10, last=20, stride 2, delta 1, code point 12 maps to 13, and 13 is left as
    // it is.
    if (c <= r.last && (c - r.first) % r.stride == 0) return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
  }
  return c;
}

std::string ToLowerSimple(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    size_t len = decodeUtf8(utf8, i, c);
    if (len == 0) {
      // Only the first byte is copied; decoding resumes at the next byte, so a valid character
      // that follows is still lowered.
      out.push_back(utf8[i]);
      ++i;
      continue;
    }
    appendUtf8(out, ToLowerSimple(c));
    i += len;
  }
  return out;
}

}  // namespace tavrin::config

#include "backend/types/json_span.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace tavrin::types {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// End (one past the closing quote) of the string whose opening quote is at s[i].
std::optional<std::size_t> skipString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    const char* q = static_cast<const char*>(std::memchr(s.data() + i, '"', s.size() - i));
    if (q == nullptr) return std::nullopt;
    std::size_t j = static_cast<std::size_t>(q - s.data());
    std::size_t slashes = 0;
    while (j - slashes > i && s[j - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return j + 1;
    i = j;
  }
  return std::nullopt;
}

struct Masks {
  uint64_t backslash, quote, open, close;
};

__attribute__((always_inline)) inline uint64_t movemask4(__m128i a, __m128i b, __m128i c, __m128i d) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b))) << 16 |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << 32 |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(d))) << 48;
}

// Bit k set where block[k] is '\\', '"', '[' or '{', ']' or '}'.
__attribute__((always_inline)) inline Masks classify(const char* block) {
  __m128i v[4];
  for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
  const __m128i bs = _mm_set1_epi8('\\'), qt = _mm_set1_epi8('"');
  // '[' | 0x20 == '{' and ']' | 0x20 == '}'; no other byte maps onto those two.
  const __m128i lower = _mm_set1_epi8(0x20), ob = _mm_set1_epi8('{'), cb = _mm_set1_epi8('}');
  __m128i l[4];
  for (int k = 0; k < 4; ++k) l[k] = _mm_or_si128(v[k], lower);
  return Masks{
      movemask4(_mm_cmpeq_epi8(v[0], bs), _mm_cmpeq_epi8(v[1], bs), _mm_cmpeq_epi8(v[2], bs),
                _mm_cmpeq_epi8(v[3], bs)),
      movemask4(_mm_cmpeq_epi8(v[0], qt), _mm_cmpeq_epi8(v[1], qt), _mm_cmpeq_epi8(v[2], qt),
                _mm_cmpeq_epi8(v[3], qt)),
      movemask4(_mm_cmpeq_epi8(l[0], ob), _mm_cmpeq_epi8(l[1], ob), _mm_cmpeq_epi8(l[2], ob),
                _mm_cmpeq_epi8(l[3], ob)),
      movemask4(_mm_cmpeq_epi8(l[0], cb), _mm_cmpeq_epi8(l[1], cb), _mm_cmpeq_epi8(l[2], cb),
                _mm_cmpeq_epi8(l[3], cb)),
  };
}

// End of the array or object whose opening bracket is at s[pos], 64 bytes at a time:
// quotes that are not escaped toggle "inside a string", brackets outside strings count.
__attribute__((always_inline)) inline std::optional<std::size_t> skipContainerImpl(std::string_view s,
                                                                                   std::size_t pos) {
  uint64_t escape_carry = 0;  // the first byte of the next block is escaped
  uint64_t string_carry = 0;  // all ones while a string runs on into the next block
  long depth = 0;
  char tail[64];
  for (std::size_t base = pos; base < s.size(); base += 64) {
    const std::size_t n = s.size() - base;
    const char* block = s.data() + base;
    if (n < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, block, n);
      block = tail;
    }
    const Masks m = classify(block);

    uint64_t escaped = escape_carry;
    uint64_t bs = m.backslash & ~escape_carry;
    escape_carry = 0;
    while (bs != 0) {
      const int j = __builtin_ctzll(bs);
      if (j == 63) {
        escape_carry = 1;
        break;
      }
      escaped |= uint64_t{1} << (j + 1);
      bs &= ~(uint64_t{3} << j);  // this backslash, and the one it escapes if any
    }

    uint64_t in_string = m.quote & ~escaped;
    in_string ^= in_string << 1;
    in_string ^= in_string << 2;
    in_string ^= in_string << 4;
    in_string ^= in_string << 8;
    in_string ^= in_string << 16;
    in_string ^= in_string << 32;
    in_string ^= string_carry;
    string_carry = (in_string >> 63) ? ~uint64_t{0} : 0;

    const uint64_t open = m.open & ~in_string;
    const uint64_t close = m.close & ~in_string;
    const long closes = __builtin_popcountll(close);
    if (depth - closes > 0) {
      depth += __builtin_popcountll(open) - closes;
      continue;
    }
    for (uint64_t bits = open | close; bits != 0; bits &= bits - 1) {
      const int j = __builtin_ctzll(bits);
      if (open & (uint64_t{1} << j)) {
        ++depth;
      } else if (--depth == 0) {
        const std::size_t end = base + static_cast<std::size_t>(j) + 1;
        return end <= s.size() ? std::optional<std::size_t>(end) : std::nullopt;
      }
    }
  }
  return std::nullopt;
}

// Counting bits is most of the work; the popcnt instruction makes it one instruction
// instead of a library call, on every processor that has it.
__attribute__((target("popcnt"))) std::optional<std::size_t> skipContainerPopcnt(std::string_view s,
                                                                                 std::size_t pos) {
  return skipContainerImpl(s, pos);
}
std::optional<std::size_t> skipContainerPortable(std::string_view s, std::size_t pos) {
  return skipContainerImpl(s, pos);
}
std::optional<std::size_t> skipContainer(std::string_view s, std::size_t pos) {
  static const bool has_popcnt = __builtin_cpu_supports("popcnt");
  return has_popcnt ? skipContainerPopcnt(s, pos) : skipContainerPortable(s, pos);
}

}  // namespace

std::optional<std::size_t> JsonSpan::SkipValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  switch (s[i]) {
    case '"':
      return skipString(s, i);
    case '[':
    case '{':
      return skipContainer(s, i);
    default: {
      std::size_t j = i;
      while (j < s.size() && !isSpace(s[j]) && s[j] != ',' && s[j] != '}' && s[j] != ']' && s[j] != ':' &&
             s[j] != '"' && s[j] != '[' && s[j] != '{') {
        ++j;
      }
      if (j == i) return std::nullopt;
      return j;
    }
  }
}

std::optional<JsonSpan::Span> JsonSpan::FindMember(std::string_view s, std::string_view key) {
  Span found;
  std::size_t i = skipSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  i = skipSpace(s, i + 1);
  if (i < s.size() && s[i] == '}') {
    i = skipSpace(s, i + 1);
    return i == s.size() ? std::optional<Span>(found) : std::nullopt;
  }
  for (;;) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    const auto key_end = skipString(s, i);
    if (!key_end) return std::nullopt;
    // Keys are compared as written: the API server never escapes plain ASCII names.
    const std::string_view this_key = s.substr(i + 1, *key_end - i - 2);
    i = skipSpace(s, *key_end);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = skipSpace(s, i + 1);
    const auto value_end = SkipValue(s, i);
    if (!value_end) return std::nullopt;
    if (this_key == key && found.len == 0) found = Span{i, *value_end - i};
    i = skipSpace(s, *value_end);
    if (i >= s.size()) return std::nullopt;
    if (s[i] == ',') {
      i = skipSpace(s, i + 1);
      continue;
    }
    if (s[i] != '}') return std::nullopt;
    i = skipSpace(s, i + 1);
    return i == s.size() ? std::optional<Span>(found) : std::nullopt;
  }
}

}  // namespace tavrin::types

#include "backend/types/json_span.h"

#include <immintrin.h>

#include <algorithm>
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

// Bit k set where block[k] is '\\', '"', '[' or '{', ']' or '}'. '[' | 0x20 == '{' and
// ']' | 0x20 == '}'; no other byte maps onto those two, so one compare finds both kinds.
struct Masks {
  uint64_t backslash, quote, open, close;
};

__attribute__((always_inline)) inline uint64_t movemask4(__m128i a, __m128i b, __m128i c, __m128i d) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b))) << 16 |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << 32 |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(d))) << 48;
}

// What every x86-64 processor runs.
struct Sse2Blocks {
  static Masks Classify(const char* block) {
    __m128i v[4];
    for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    const __m128i bs = _mm_set1_epi8('\\'), qt = _mm_set1_epi8('"');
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

  // Bit k of the result: the parity of bits 0..k of x.
  static uint64_t PrefixXor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
  }
};

// Half the compares of SSE2, and one carry-less multiply instead of six dependent shifts.
// Only ever inlined into a function compiled for these instructions (see skipContainerAvx2).
struct Avx2Blocks {
  __attribute__((target("avx2"))) static Masks Classify(const char* block) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    const __m256i lower = _mm256_set1_epi8(0x20);
    const __m256i l0 = _mm256_or_si256(v0, lower), l1 = _mm256_or_si256(v1, lower);
    const __m256i bs = _mm256_set1_epi8('\\'), qt = _mm256_set1_epi8('"');
    const __m256i ob = _mm256_set1_epi8('{'), cb = _mm256_set1_epi8('}');
    return Masks{Bits(_mm256_cmpeq_epi8(v0, bs), _mm256_cmpeq_epi8(v1, bs)),
                 Bits(_mm256_cmpeq_epi8(v0, qt), _mm256_cmpeq_epi8(v1, qt)),
                 Bits(_mm256_cmpeq_epi8(l0, ob), _mm256_cmpeq_epi8(l1, ob)),
                 Bits(_mm256_cmpeq_epi8(l0, cb), _mm256_cmpeq_epi8(l1, cb))};
  }

  __attribute__((target("avx2"))) static uint64_t Bits(__m256i lo, __m256i hi) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(lo))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32;
  }

  // Multiplying by all ones without carries xors every bit into all the bits above it.
  __attribute__((target("pclmul"))) static uint64_t PrefixXor(uint64_t x) {
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
  }
};

// The bytes of a block that a backslash escapes: the one after each run of backslashes of odd
// length, counting a run on from the previous block through `escape_carry`. Without a loop
// over the backslashes (simdjson's odd/even-run subtraction), so that text full of them, as
// managedFields are of escaped quotes, costs no more than text without.
inline uint64_t escapedBytes(uint64_t backslash, uint64_t& escape_carry) {
  constexpr uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
  // A backslash escaped from the previous block starts no escape of its own.
  const uint64_t starts = backslash & ~escape_carry;
  // Subtracting each run from the shifted run (with odd positions set) carries through the
  // run; xoring the odd positions back leaves set the escaping backslashes and the bytes they
  // escape.
  const uint64_t code = (((starts << 1) | kOddBits) - starts) ^ kOddBits;
  const uint64_t escaped = code ^ (backslash | escape_carry);
  escape_carry = (code & backslash) >> 63;
  return escaped;
}

// The hardware prefetcher alone leaves the scan waiting on memory most of the time on answers
// of hundreds of MB: on a 400 MB pod list, 1.7 GB/s without this and 6-9 GB/s with it.
constexpr std::size_t kPrefetchAhead = 2048;

// End of the array or object whose opening bracket is at s[pos], 64 bytes at a time:
// quotes that are not escaped toggle "inside a string", brackets outside strings count.
// Not inlined by itself: the entry points below flatten it into code for their processor.
template <class Blocks>
std::optional<std::size_t> skipContainerWith(std::string_view s, std::size_t pos) {
  uint64_t escape_carry = 0;  // the first byte of the next block is escaped
  uint64_t string_carry = 0;  // all ones while a string runs on into the next block
  long depth = 0;
  char tail[64];
  for (std::size_t base = pos; base < s.size(); base += 64) {
    const std::size_t n = s.size() - base;
    const char* block = s.data() + base;
    __builtin_prefetch(s.data() + std::min(base + kPrefetchAhead, s.size() - 1));
    if (n < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, block, n);
      block = tail;
    }
    const Masks m = Blocks::Classify(block);

    const uint64_t escaped = escapedBytes(m.backslash, escape_carry);
    uint64_t in_string = Blocks::PrefixXor(m.quote & ~escaped) ^ string_carry;
    string_carry = static_cast<uint64_t>(static_cast<int64_t>(in_string) >> 63);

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

// flatten inlines the block helpers, whose target attributes allow them only into a function
// compiled for at least the same instructions.
__attribute__((target("avx2,pclmul,popcnt,bmi"), flatten)) std::optional<std::size_t> skipContainerAvx2(
    std::string_view s, std::size_t pos) {
  return skipContainerWith<Avx2Blocks>(s, pos);
}
// Counting bits is much of the work; the popcnt instruction makes it one instruction
// instead of a library call, on every processor that has it.
__attribute__((target("popcnt"), flatten)) std::optional<std::size_t> skipContainerSse2Popcnt(std::string_view s,
                                                                                              std::size_t pos) {
  return skipContainerWith<Sse2Blocks>(s, pos);
}
__attribute__((flatten)) std::optional<std::size_t> skipContainerSse2(std::string_view s, std::size_t pos) {
  return skipContainerWith<Sse2Blocks>(s, pos);
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
                          __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
  return has;
}

std::optional<std::size_t> skipContainer(std::string_view s, std::size_t pos, JsonSpan::Scanner scanner) {
  static const bool has_popcnt = __builtin_cpu_supports("popcnt");
  if (scanner == JsonSpan::Scanner::kAuto) scanner = hasAvx2() ? JsonSpan::Scanner::kAvx2 : JsonSpan::Scanner::kSse2;
  if (scanner == JsonSpan::Scanner::kAvx2 && hasAvx2()) return skipContainerAvx2(s, pos);
  return has_popcnt ? skipContainerSse2Popcnt(s, pos) : skipContainerSse2(s, pos);
}

}  // namespace

bool JsonSpan::Runs(Scanner scanner) { return scanner != Scanner::kAvx2 || hasAvx2(); }

std::optional<std::size_t> JsonSpan::SkipValue(std::string_view s, std::size_t i, Scanner scanner) {
  if (i >= s.size()) return std::nullopt;
  switch (s[i]) {
    case '"':
      return skipString(s, i);
    case '[':
    case '{':
      return skipContainer(s, i, scanner);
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

std::optional<JsonSpan::Span> JsonSpan::FindMember(std::string_view s, std::string_view key, Scanner scanner) {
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
    const auto value_end = SkipValue(s, i, scanner);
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

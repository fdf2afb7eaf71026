/*
 * Parses quantity strings such as "1.5", "500m", "2Gi" or "1e3" into a signed count of nano units
 * held in a 128-bit integer. Parse also records the notation, so String can print the value back
 * the same way. Amounts finer than a nano round up. Value and MilliValue round up to whole and
 * milli units, and Compare and += work on the nano count directly. CanonicalQuantity chains Parse
 * and String.
 */
#include "backend/describe/quantity.h"

#include <limits>

namespace tavrin::describe {
namespace {

using i128 = __int128;
constexpr i128 kNano = 1000000000;
// The magnitude cap during parsing sits well below the 128-bit limit, so each multiply step is
// checked before it runs.
const i128 kMax = (static_cast<i128>(1) << 120);

// Builds the digits by repeated division, since std::to_string has no 128-bit overload.
std::string toDecimal(i128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  if (neg) v = -v;
  std::string s;
  while (v > 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  if (neg) s.insert(s.begin(), '-');
  return s;
}

i128 pow10(int n) {
  i128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// Ceiling division away from zero for positive divisors.
i128 divUp(i128 a, i128 b) {
  // For example, divUp(1500000001, 1000000000) is 2 and divUp(-1500000001, 1000000000) is -2.
  if (a >= 0) return (a + b - 1) / b;
  return -((-a + b - 1) / b);
}

std::string decimalSuffix(int exponent, Quantity::Format format, bool* ok) {
  *ok = true;
  if (format == Quantity::Format::kDecimalSI) {
    switch (exponent) {
      case -9: return "n";
      case -6: return "u";
      case -3: return "m";
      case 0: return "";
      case 3: return "k";
      case 6: return "M";
      case 9: return "G";
      case 12: return "T";
      case 15: return "P";
      case 18: return "E";
    }
  }
  // Other formats, and decimal exponents outside the table such as 21, print in e-notation, giving
  // "e21".
  if (exponent == 0) return "";
  return "e" + std::to_string(exponent);
}

}  // namespace

std::optional<Quantity> Quantity::Parse(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  i128 mantissa = 0;
  int scale = 0;  // value = mantissa * 10^scale
  size_t digits = 0;
  bool seenDot = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      // Digit strings whose value would pass kMax are rejected, so long inputs fail instead of
      // wrapping.
      if (mantissa > kMax / 10) return std::nullopt;
      mantissa = mantissa * 10 + (c - '0');
      // Digits after the dot lower the scale, so "1.25" becomes mantissa 125 with scale -2.
      if (seenDot) --scale;
    } else if (c == '.' && !seenDot) {
      seenDot = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  std::string_view suffix = s.substr(i);
  Quantity q;
  int binaryShift = 0;
  if (suffix.empty()) {
    q.format_ = Format::kDecimalSI;
  } else if (suffix == "n") {
    scale -= 9;
  } else if (suffix == "u") {
    scale -= 6;
  } else if (suffix == "m") {
    scale -= 3;
  } else if (suffix == "k") {
    scale += 3;
  } else if (suffix == "M") {
    scale += 6;
  } else if (suffix == "G") {
    scale += 9;
  } else if (suffix == "T") {
    scale += 12;
  } else if (suffix == "P") {
    scale += 15;
  } else if (suffix == "E") {
    scale += 18;
  } else if (suffix.size() == 2 && suffix[1] == 'i') {
    static constexpr std::string_view kBinary = "KMGTPE";
    size_t k = kBinary.find(suffix[0]);
    if (k == std::string_view::npos) return std::nullopt;
    binaryShift = static_cast<int>(10 * (k + 1));
    q.format_ = Format::kBinarySI;
  } else if (suffix[0] == 'e' || suffix[0] == 'E') {
    std::string_view exp = suffix.substr(1);
    bool expNeg = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      expNeg = exp[0] == '-';
      exp.remove_prefix(1);
    }
    // The exponent needs one to three digits after an optional sign.
    if (exp.empty() || exp.size() > 3) return std::nullopt;
    int e = 0;
    for (char c : exp) {
      if (c < '0' || c > '9') return std::nullopt;
      e = e * 10 + (c - '0');
    }
    scale += expNeg ? -e : e;
    q.format_ = Format::kDecimalExponent;
  } else {
    return std::nullopt;
  }
  // Bring everything to nano units, rounding finer amounts up (away from zero).
  i128 v = mantissa;
  for (int b = 0; b < binaryShift; ++b) {
    if (v > kMax / 2) return std::nullopt;
    v *= 2;
  }
  // Tracing "1.25": scale -2 gives toNano 7, so 125 becomes 1250000000 nanos.
  int toNano = scale + 9;
  if (toNano >= 0) {
    for (int k = 0; k < toNano; ++k) {
      if (v > kMax / 10) return std::nullopt;
      v *= 10;
    }
  } else {
    // 10^39 does not fit in 128 bits, so any nonzero amount this fine becomes one nano.
    if (-toNano > 38) {
      v = v == 0 ? 0 : 1;
    } else {
      v = divUp(v, pow10(-toNano));
    }
  }
  // Rounding was done on the magnitude, so negative amounts also round away from zero.
  q.nanos_ = negative ? -v : v;
  return q;
}

long long Quantity::Value() const {
  // Rounds away from zero: 1500m gives 2 and -1500m gives -2.
  return static_cast<long long>(divUp(nanos_, kNano));
}

long long Quantity::MilliValue() const {
  return static_cast<long long>(divUp(nanos_, 1000000));
}

int Quantity::Compare(const Quantity& o) const {
  return nanos_ < o.nanos_ ? -1 : (nanos_ > o.nanos_ ? 1 : 0);
}

Quantity& Quantity::operator+=(const Quantity& o) {
  nanos_ += o.nanos_;
  return *this;
}

std::string Quantity::String() const {
  if (nanos_ == 0) return "0";
  Format format = format_;
  if (format == Format::kBinarySI) {
    // Small or fractional binary amounts print in decimal so nothing is rounded.
    if (nanos_ > -1024 * kNano && nanos_ < 1024 * kNano) {
      format = Format::kDecimalSI;
    } else if (nanos_ % kNano != 0) {
      format = Format::kDecimalSI;
    }
  }
  if (format == Format::kBinarySI) {
    i128 v = nanos_ / kNano;
    bool neg = v < 0;
    if (neg) v = -v;
    int exponent = 0;
    // For example, 3Gi is 3221225472 units; dividing by 1024 three times leaves 3, which prints as
    // "3Gi".
    while (v >= 1024 && v % 1024 == 0 && exponent < 6) {
      v /= 1024;
      ++exponent;
    }
    static constexpr const char* kSuffix[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    return toDecimal(neg ? -v : v) + kSuffix[exponent];
  }
  i128 m = nanos_;
  int exponent = -9;
  bool neg = m < 0;
  if (neg) m = -m;
  // Trailing zeros are stripped from the nano count, raising the exponent, before it is snapped
  // down to a multiple of three.
  while (m >= 10 && m % 10 == 0) {
    m /= 10;
    ++exponent;
  }
  // Exponents step by three; C++'s % truncates like Go's, so mirror Go's cases.
  switch (exponent % 3) {
    // Tracing 1.5: it strips to 15 with exponent -1, takes this -1 case and prints "1500m".
    // Tracing 12000: it strips to 12 with exponent 3 and prints "12k".
    case 1:
    case -2:
      m *= 10;
      exponent -= 1;
      break;
    case 2:
    case -1:
      m *= 100;
      exponent -= 2;
      break;
    default:
      break;
  }
  bool ok = true;
  std::string suffix = decimalSuffix(exponent, format, &ok);
  return toDecimal(neg ? -m : m) + suffix;
}

std::string CanonicalQuantity(std::string_view text) {
  auto q = Quantity::Parse(text);
  // Text that does not parse is returned as given.
  if (!q) return std::string(text);
  return q->String();
}

}  // namespace tavrin::describe

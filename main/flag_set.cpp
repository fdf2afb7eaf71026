/*
 * Keeps flags in a name-sorted map where Bool and Int store a pointer to the caller's variable and
 * take its current value as the default text. Parse walks the arguments, splits each into name and
 * optional value, and looks the name up. The private set converts the text with parseBool or
 * parseInt and writes the result through that pointer. The first failure stores a message in
 * error_ and stops the parse. Usage reads the same map, so flags print sorted by name.
 */
#include "main/flag_set.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tavrin {

void FlagSet::Bool(const std::string& name, bool* target, const std::string& usage) {
  // A true target gives the default text "true". A false one leaves it empty, so Usage shows no
  // default. Registering a name again replaces the earlier entry.
  flags_[name] = Flag{true, target, nullptr, usage, *target ? "true" : ""};
}

void FlagSet::Int(const std::string& name, int* target, const std::string& usage) {
  // A target of 8090 gives the default "8090". Zero gives no default text.
  flags_[name] = Flag{false, nullptr, target, usage, *target != 0 ? std::to_string(*target) : ""};
}

namespace {

std::optional<bool> parseBool(const std::string& s) {
  // Only these exact spellings count, so "yes", "maybe" and "" all give nullopt.
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes) {
    if (s == y) return true;
  }
  for (const char* n : no) {
    if (s == n) return false;
  }
  return std::nullopt;
}

// Base prefixes 0x, 0o, 0b and a leading 0 (octal), with "_" between digits, as Go reads ints.
std::optional<int> parseInt(std::string s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.erase(0, 1);
  }
  int base = 10;
  // Requiring a second character keeps a lone "0" in base 10. "0x1F" becomes base 16 "1F", and
  // "017" becomes base 8 "17".
  if (s.size() > 1 && s[0] == '0') {
    // OR-ing with 0x20 lowercases the letter, so "0X" and "0B" work too.
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') base = 16, s.erase(0, 2);
    else if (p == 'o') base = 8, s.erase(0, 2);
    else if (p == 'b') base = 2, s.erase(0, 2);
    else base = 8, s.erase(0, 1);
    // Allows one underscore right after the prefix, as in "0x_10".
    if (!s.empty() && s[0] == '_') s.erase(0, 1);
  }
  std::string digits;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      // An underscore must sit between two digits. A leading, trailing or doubled underscore
      // rejects the whole value.
      if (i == 0 || i + 1 == s.size() || s[i + 1] == '_') return std::nullopt;
      continue;
    }
    digits += s[i];
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    // Letters map to 10..35 and every other character to 99. This rejects signs, spaces and
    // out-of-base digits before strtoll could accept some of them.
    int d = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? (c | 0x20) - 'a' + 10 : 99;
    if (d >= base) return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(digits.c_str(), &end, base);
  // errno catches long long overflow. The end check confirms that strtoll used every digit.
  if (errno != 0 || *end != '\0') return std::nullopt;
  if (neg) v = -v;
  // The digits have no sign, so v is non-negative until here. "99999999999" fits in long long but
  // fails this int range check.
  if (v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

// The boolean and integer messages differ in wording. On failure the target keeps its earlier
// value.
bool FlagSet::set(const std::string& name, Flag& f, const std::string& value) {
  if (f.is_bool) {
    auto b = parseBool(value);
    if (!b) {
      error_ = "invalid boolean value \"" + value + "\" for -" + name + ": parse error";
      return false;
    }
    *f.b = *b;
    return true;
  }
  auto i = parseInt(value);
  if (!i) {
    error_ = "invalid value \"" + value + "\" for flag -" + name + ": parse error";
    return false;
  }
  *f.i = *i;
  return true;
}

// Flags are written as they are parsed, so earlier flags stay set when a later argument gives Help
// or Error.
FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  error_.clear();
  rest_.clear();
  std::size_t k = 0;
  for (; k < args.size(); ++k) {
    const std::string& a = args[k];
    // A lone "-" or any argument without a leading dash ends the flags and stays in the remaining
    // arguments.
    if (a.size() < 2 || a[0] != '-') break;
    std::size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the flags
        ++k;
        break;
      }
    }
    std::string name = a.substr(dashes);
    // Rejects "---debug", whose name begins with "-", and "-=x", whose name is empty.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      error_ = "bad flag syntax: " + a;
      return Outcome::Error;
    }
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Help is returned only when no flag of that name is defined.
      if (name == "help" || name == "h") return Outcome::Help;
      error_ = "flag provided but not defined: -" + name;
      return Outcome::Error;
    }
    Flag& f = it->second;
    if (f.is_bool) {
      // A boolean takes its value only from "=value" and never uses the next argument.
      if (!set(name, f, value.value_or("true"))) return Outcome::Error;
      continue;
    }
    if (!value) {
      if (k + 1 >= args.size()) {
        error_ = "flag needs an argument: -" + name;
        return Outcome::Error;
      }
      // The next argument is taken even if it starts with "-", so "-serve-port -5" gives -5.
      value = args[++k];
    }
    if (!set(name, f, *value)) return Outcome::Error;
  }
  // After "--", k has already moved past it, so "--" is left out of the remaining arguments.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(k), args.end());
  return Outcome::Ok;
}

std::string FlagSet::Usage() const {
  std::string s = "Usage of " + program_ + ":\n";
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (!f.is_bool) line += " int";
    // A short name keeps its usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += f.usage;
    if (!f.default_text.empty()) line += " (default " + f.default_text + ")";
    s += line + "\n";
  }
  return s;
}

}  // namespace tavrin

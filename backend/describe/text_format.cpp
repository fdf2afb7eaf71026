/*
 * Writes the shared describe blocks (labels, annotations, tolerations and topology spread
 * constraints) to a PrefixWriter as tab-separated title and value cells. The first value goes on
 * the title's line, and later values go on lines that begin with a tab. The file also turns RFC
 * 3339 text into seconds and into local RFC 1123 time, seconds into short ages, LabelSelector
 * objects into selector strings, and strings into Go-style quoted text.
 */
#include "backend/describe/text_format.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

namespace tavrin::describe {
namespace {

// The byte budget for "key: value" on one line. The same bound, less two for the indent, caps each
// line of a long value.
constexpr size_t kMaxAnnotationLen = 140;
constexpr std::string_view kLastApplied = "kubectl.kubernetes.io/last-applied-configuration";

// Cuts at max bytes and appends "...", so a cut result is max+3 bytes long.
std::string shorten(std::string_view s, size_t max) {
  if (s.size() > max) return std::string(s.substr(0, max)) + "...";
  return std::string(s);
}

// Reads exactly n ASCII digits starting at pos. On a short string or a non-digit it clears *ok and
// returns 0. It never sets *ok to true, so one failure survives later calls that share the flag.
int digits(std::string_view s, size_t pos, size_t n, bool* ok) {
  int v = 0;
  if (pos + n > s.size()) {
    *ok = false;
    return 0;
  }
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      *ok = false;
      return 0;
    }
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

void WriteLabels(PrefixWriter& w, std::string_view indent, std::string_view title,
                 const json::value* labels) {
  w.Write(0, std::string(indent) + std::string(title) + ":\t");
  auto entries = SortedStringMap(labels);
  if (entries.empty()) {
    w.Write(0, "<none>\n");
    return;
  }
  bool first = true;
  for (const auto& [k, v] : entries) {
    // Later pairs start a new line with the indent and an empty first cell, so they line up under
    // the first value.
    if (!first) w.Write(0, std::string(indent) + "\t");
    first = false;
    w.Write(0, k + "=" + v + "\n");
  }
}

void WriteAnnotations(PrefixWriter& w, std::string_view title, const json::value* annotations) {
  w.Write(0, std::string(title) + ":\t");
  auto entries = SortedStringMap(annotations);
  std::erase_if(entries, [](const auto& kv) { return kv.first == kLastApplied; });
  if (entries.empty()) {
    w.Write(0, "<none>\n");
    return;
  }
  bool first = true;
  for (auto& [key, raw] : entries) {
    if (!first) w.Write(0, "\t");
    first = false;
    std::string_view value = raw;
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    // The 2 counts ": ". With a 3-byte key, a 135-byte value totals 140 and stays inline. A
    // 136-byte value totals 141 and moves below the key, one line per value line, each cut to 138
    // bytes plus "...".
    if (value.size() + key.size() + 2 > kMaxAnnotationLen || value.find('\n') != std::string_view::npos) {
      w.Write(0, key + ":\n");
      for (const auto& line : SplitLines(value)) {
        w.Write(0, "\t  " + shorten(line, kMaxAnnotationLen - 2) + "\n");
      }
    } else {
      w.Write(0, key + ": " + std::string(value) + "\n");
    }
  }
}

void WriteTolerations(PrefixWriter& w, std::string_view title, const json::value* tolerations) {
  w.Write(0, std::string(title) + ":\t");
  std::vector<const json::value*> list;
  for (const auto& t : Items(tolerations)) list.push_back(&t);
  if (list.empty()) {
    w.Write(0, "<none>\n");
    return;
  }
  // stable_sort keeps the input order of tolerations whose keys are equal.
  std::stable_sort(list.begin(), list.end(), [](const json::value* a, const json::value* b) {
    return Str(At(a, {"key"})) < Str(At(b, {"key"}));
  });
  bool first = true;
  for (const json::value* t : list) {
    if (!first) w.Write(0, "\t");
    first = false;
    std::string key = Str(At(t, {"key"}));
    std::string value = Str(At(t, {"value"}));
    std::string effect = Str(At(t, {"effect"}));
    std::string line = key;
    if (!value.empty()) line += "=" + value;
    if (!effect.empty()) line += ":" + effect;
    // "op=Exists" is added only when there is no value. It gets a leading space only if a key or
    // effect came before it, so a bare Exists toleration prints just "op=Exists". For example, key
    // node.kubernetes.io/unreachable with effect NoExecute and 300 seconds gives
    // "node.kubernetes.io/unreachable:NoExecute op=Exists for 300s".
    if (Str(At(t, {"operator"})) == "Exists" && value.empty()) {
      line += (!key.empty() || !effect.empty()) ? " op=Exists" : "op=Exists";
    }
    if (auto secs = OptInt(At(t, {"tolerationSeconds"}))) {
      line += " for " + std::to_string(*secs) + "s";
    }
    w.Write(0, line + "\n");
  }
}

void WriteTopologySpreadConstraints(PrefixWriter& w, std::string_view space,
                                    const json::value* constraints) {
  std::vector<const json::value*> list;
  for (const auto& c : Items(constraints)) list.push_back(&c);
  // Unlike the other blocks, an empty list writes nothing at all, not even the title.
  if (list.empty()) return;
  std::stable_sort(list.begin(), list.end(), [](const json::value* a, const json::value* b) {
    return Str(At(a, {"topologyKey"})) < Str(At(b, {"topologyKey"}));
  });
  w.Write(0, std::string(space) + "Topology Spread Constraints:\t");
  bool first = true;
  for (const json::value* c : list) {
    if (!first) w.Write(0, std::string(space) + "\t");
    first = false;
    std::string line = Str(At(c, {"topologyKey"})) + ":" + Str(At(c, {"whenUnsatisfiable"})) +
                       " when max skew " + std::to_string(Int(At(c, {"maxSkew"}))) + " is exceeded";
    if (Present(At(c, {"labelSelector"}))) {
      line += " for selector " + FormatLabelSelector(At(c, {"labelSelector"}));
    }
    w.Write(0, line + "\n");
  }
}

std::optional<std::int64_t> ParseTime(std::string_view s) {
  // 2006-01-02T15:04:05[.frac](Z|+hh:mm)
  bool ok = true;
  std::tm tm{};
  // All fields are read first. This is possible because digits checks bounds itself, so the
  // separator and length checks after it can run on any input. The test s.size() < 20 makes sure a
  // character follows the seconds.
  tm.tm_year = digits(s, 0, 4, &ok) - 1900;
  tm.tm_mon = digits(s, 5, 2, &ok) - 1;
  tm.tm_mday = digits(s, 8, 2, &ok);
  tm.tm_hour = digits(s, 11, 2, &ok);
  tm.tm_min = digits(s, 14, 2, &ok);
  tm.tm_sec = digits(s, 17, 2, &ok);
  if (!ok || s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  size_t pos = 19;
  // Fractional seconds are skipped, not kept, so the result is truncated to whole seconds.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  }
  // A zone is required, so text that ends after the seconds or the fraction is rejected.
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    if (pos + 1 != s.size()) return std::nullopt;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int h = digits(s, pos + 1, 2, &ok);
    int m = digits(s, pos + 4, 2, &ok);
    if (!ok || pos + 6 != s.size() || s[pos + 3] != ':') return std::nullopt;
    // An offset says how far local time is ahead of UTC, so it is subtracted. "10:04:05-02:00" has
    // offset -7200 and gives 12:04:05 UTC.
    offset = (h * 3600 + m * 60) * (s[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // timegm reads tm as UTC, so the process time zone does not affect parsing.
  return static_cast<std::int64_t>(timegm(&tm)) - offset;
}

std::string FormatTime(const json::value* v) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::optional<std::int64_t> secs;
  if (v != nullptr && v->is_string()) secs = ParseTime(v->get_string());
  // Go's zero time, printed as is and not converted to local time.
  if (!secs) return "Mon, 01 Jan 0001 00:00:00 +0000";
  std::time_t t = static_cast<std::time_t>(*secs);
  std::tm tm{};
  // localtime_r uses the process time zone. tm_gmtoff is that zone's offset east of UTC in
  // seconds, so 19800 prints "+0530".
  localtime_r(&t, &tm);
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                sign, off / 3600, (off % 3600) / 60);
  return buf;
}

std::string HumanDuration(std::int64_t seconds) {
  auto s = [](std::int64_t v) { return std::to_string(v); };
  // -1 prints "0s", while any value below -1 prints "<invalid>".
  if (seconds < -1) return "<invalid>";
  if (seconds < 0) return "0s";
  // Each band switches to a coarser unit using integer division. 330 seconds is 5 minutes (under
  // 10) with 30 left, giving "5m30s". 3 days plus 7200 seconds is 74 hours (under 192), giving
  // "3d2h". Years count as 365 days, so 1100 days gives "3y5d".
  if (seconds < 120) return s(seconds) + "s";
  std::int64_t minutes = seconds / 60;
  if (minutes < 10) {
    std::int64_t sec = seconds % 60;
    return sec == 0 ? s(minutes) + "m" : s(minutes) + "m" + s(sec) + "s";
  }
  if (minutes < 180) return s(minutes) + "m";
  std::int64_t hours = seconds / 3600;
  if (hours < 8) {
    std::int64_t m = minutes % 60;
    return m == 0 ? s(hours) + "h" : s(hours) + "h" + s(m) + "m";
  }
  if (hours < 48) return s(hours) + "h";
  if (hours < 24 * 8) {
    std::int64_t h = hours % 24;
    return h == 0 ? s(hours / 24) + "d" : s(hours / 24) + "d" + s(h) + "h";
  }
  if (hours < 24 * 365 * 2) return s(hours / 24) + "d";
  if (hours < 24 * 365 * 8) {
    std::int64_t dy = (hours / 24) % 365;
    return dy == 0 ? s(hours / 24 / 365) + "y" : s(hours / 24 / 365) + "y" + s(dy) + "d";
  }
  return s(hours / 24 / 365) + "y";
}

std::string SelectorString(const json::value* selector) {
  // An absent selector gives "". A present one with neither matchLabels nor matchExpressions also
  // gives "", because no requirements are built.
  if (!Present(selector)) return "";
  // Requirements are ordered by key, as the label library sorts them.
  std::vector<std::pair<std::string, std::string>> reqs;
  for (const auto& [k, v] : SortedStringMap(At(selector, {"matchLabels"}))) {
    reqs.emplace_back(k, k + "=" + v);
  }
  for (const auto& e : Items(At(selector, {"matchExpressions"}))) {
    std::string key = Str(At(e, {"key"}));
    std::string op = Str(At(e, {"operator"}));
    std::vector<std::string> values = StringList(At(e, {"values"}));
    // The std::set sorts the values and drops duplicates, so ["y","x","y"] joins as "x,y".
    std::set<std::string> sorted(values.begin(), values.end());
    std::string joined = Join(std::vector<std::string>(sorted.begin(), sorted.end()), ",");
    // Any operator other than these four adds no requirement.
    if (op == "In") {
      reqs.emplace_back(key, key + " in (" + joined + ")");
    } else if (op == "NotIn") {
      reqs.emplace_back(key, key + " notin (" + joined + ")");
    } else if (op == "Exists") {
      reqs.emplace_back(key, key);
    } else if (op == "DoesNotExist") {
      reqs.emplace_back(key, "!" + key);
    }
  }
  // Sorting by key alone, stably, keeps a matchLabels entry ahead of expressions on the same key.
  std::stable_sort(reqs.begin(), reqs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> parts;
  for (auto& r : reqs) parts.push_back(std::move(r.second));
  return Join(parts, ",");
}

std::string FormatLabelSelector(const json::value* selector) {
  std::string s = SelectorString(selector);
  return s.empty() ? "<none>" : s;
}

std::string GoQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Works byte by byte. Bytes from 0x80 up pass through unchanged. Other control bytes with no
  // short escape become \x plus two lowercase hex digits, so 0x01 becomes \x01.
  for (unsigned char c : s) {
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string GoList(const std::vector<std::string>& items) { return "[" + Join(items, " ") + "]"; }

// An empty list joins to "".
std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Always returns at least one element: "" gives {""}, and "a\n" gives {"a", ""}.
std::vector<std::string> SplitLines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace tavrin::describe

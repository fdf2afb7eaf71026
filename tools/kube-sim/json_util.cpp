/*
 * Helpers for reading and editing Boost.JSON trees by key path, applying merge patches, and
 * formatting and parsing UTC timestamps. They also derive repeatable IDs: FNV hashing feeds both
 * the UUID-shaped `Uid` and the base-27 `SafeSuffix`, so the same input text always gives the same
 * output.
 */
#include "tools/kube-sim/json_util.h"

#include <cstdio>
#include <ctime>

namespace tavrin::sim {
namespace json = boost::json;

// Each key must name a member of an object; any missing key or non-object step returns null. An
// empty path returns `v` itself.
const json::value* JsonUtil::At(const json::value& v, std::initializer_list<std::string_view> path) {
  const json::value* cur = &v;
  for (auto p : path) {
    if (!cur->is_object()) return nullptr;
    cur = cur->as_object().if_contains(p);
    if (!cur) return nullptr;
  }
  return cur;
}

const json::value* JsonUtil::At(const json::object& o,
                                std::initializer_list<std::string_view> path) {
  // Unlike the value overload, an empty path returns null here, because there is no value to hand
  // back for the object itself.
  if (path.size() == 0) return nullptr;
  const json::value* cur = o.if_contains(*path.begin());
  for (auto it = path.begin() + 1; cur && it != path.end(); ++it) {
    if (!cur->is_object()) return nullptr;
    cur = cur->as_object().if_contains(*it);
  }
  return cur;
}

std::string JsonUtil::Str(const json::object& o, std::initializer_list<std::string_view> path) {
  const json::value* r = At(o, path);
  if (r && r->is_string()) return std::string(r->as_string());
  return {};
}

int64_t JsonUtil::Int(const json::object& o, std::initializer_list<std::string_view> path,
                      int64_t dflt) {
  const json::value* r = At(o, path);
  if (r && r->is_int64()) return r->as_int64();
  if (r && r->is_uint64()) return static_cast<int64_t>(r->as_uint64());
  // Doubles are truncated toward zero, so 2.9 gives 2; absent or non-numeric values give `dflt`.
  if (r && r->is_double()) return static_cast<int64_t>(r->as_double());
  return dflt;
}

std::string JsonUtil::Str(const json::value& v, std::initializer_list<std::string_view> path) {
  const json::value* r = At(v, path);
  if (r && r->is_string()) return std::string(r->as_string());
  return {};
}

int64_t JsonUtil::Int(const json::value& v, std::initializer_list<std::string_view> path,
                      int64_t dflt) {
  const json::value* r = At(v, path);
  if (r && r->is_int64()) return r->as_int64();
  if (r && r->is_uint64()) return static_cast<int64_t>(r->as_uint64());
  if (r && r->is_double()) return static_cast<int64_t>(r->as_double());
  return dflt;
}

// Any non-object value along the path is replaced with an empty object, which discards it. For
// example, {"a":5} with path a,b becomes {"a":{"b":{}}}.
json::object& JsonUtil::Obj(json::object& o, std::initializer_list<std::string_view> path) {
  json::object* cur = &o;
  for (auto p : path) {
    json::value& next = (*cur)[p];
    if (!next.is_object()) next = json::object();
    cur = &next.as_object();
  }
  return *cur;
}

// Objects merge key by key, a null deletes its key, and anything else (arrays included) replaces
// the target whole. For example, {"a":{"b":1,"c":2}} patched with {"a":{"b":null,"d":3}} gives
// {"a":{"c":2,"d":3}}.
void JsonUtil::MergePatch(json::value& target, const json::value& patch) {
  if (!patch.is_object()) {
    target = patch;
    return;
  }
  if (!target.is_object()) target = json::object();
  auto& t = target.as_object();
  for (const auto& [k, v] : patch.as_object()) {
    if (k.starts_with("$")) continue;  // strategic-merge directives
    if (v.is_null()) {
      t.erase(k);
    } else {
      MergePatch(t[k], v);
    }
  }
}

std::string JsonUtil::Rfc3339(std::chrono::system_clock::time_point t) {
  // `to_time_t` drops the fractional part, so this form has whole seconds only.
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string JsonUtil::Rfc3339Nano(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() %
            1000000000;
  // For times before the epoch, the remainder is negative; adding one second moves it back into
  // 0..999999999.
  if (ns < 0) ns += 1000000000;
  char buf[48];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%09lldZ", static_cast<long long>(ns));
  return buf;
}

std::chrono::system_clock::time_point JsonUtil::ParseRfc3339(std::string_view s, bool& ok) {
  std::tm tm{};
  int y, mo, d, h, mi, sec;
  // Only the six date and time fields are read: fractional seconds and any zone suffix are
  // ignored, and `timegm` treats the fields as UTC.
  ok = std::sscanf(std::string(s).c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec) == 6;
  if (!ok) return {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

uint64_t JsonUtil::Fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  // XORing each byte before multiplying is the FNV-1a order.
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string JsonUtil::Uid(std::string_view seed) {
  // The second hash, of the seed plus "#uid", fills the parts that the first one cannot cover,
  // giving 8-4-4-4-12 hex groups in which the third group always starts with 4 and the fourth with
  // a.
  uint64_t a = Fnv(seed), b = Fnv(std::string(seed) + "#uid");
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>((b >> 48) & 0xfff),
                static_cast<unsigned long long>(b & 0xffffffffffffull));
  return buf;
}

std::string JsonUtil::SafeSuffix(uint64_t h, size_t len) {
  static const char alphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    // Digits come out least significant first. When `h` runs out, it is reseeded from the suffix
    // built so far. For example, h=28 with len 3 gives c, then c, then a letter taken from
    // Fnv("cc").
    out += alphabet[h % 27];
    h /= 27;
    if (h == 0) h = Fnv(out);
  }
  return out;
}

}  // namespace tavrin::sim

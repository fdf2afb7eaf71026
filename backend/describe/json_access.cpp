/*
 * Implements the forgiving readers declared in the header. At walks object members by key and
 * returns nullptr at the first missing key or non-object value. The other readers accept that
 * possibly-null pointer and turn absent or mistyped values into empty text, zero, false or an
 * empty array. Str supplies the common text form that SortedStringMap, StringList and IntOrString
 * build on, and Int defers to OptInt.
 */
#include "backend/describe/json_access.h"

#include <algorithm>

namespace tavrin::describe {

const json::value* At(const json::value* v, std::initializer_list<std::string_view> path) {
  for (std::string_view key : path) {
    // The check runs at every step, so a path through a scalar or to a missing key yields nullptr
    // rather than throwing. An empty path returns v unchanged, even when v is nullptr.
    if (v == nullptr || !v->is_object()) return nullptr;
    const json::object& o = v->get_object();
    auto it = o.find(key);
    if (it == o.end()) return nullptr;
    v = &it->value();
  }
  return v;
}

std::string Str(const json::value* v) {
  if (v == nullptr) return {};
  if (v->is_string()) return std::string(v->get_string());
  if (v->is_int64()) return std::to_string(v->get_int64());
  if (v->is_uint64()) return std::to_string(v->get_uint64());
  // Doubles go through serialize so they keep their JSON number form instead of to_string's fixed
  // six decimals.
  if (v->is_double()) return json::serialize(*v);
  if (v->is_bool()) return v->get_bool() ? "true" : "false";
  return {};
}

std::optional<std::int64_t> OptInt(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  if (v->is_double()) {
    // A number past the 64-bit range reads as absent; converting it would be undefined.
    double d = v->get_double();
    // The range test is written negated so that NaN, which fails every comparison, also reads as
    // absent. The upper bound 2^63 is exclusive.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::int64_t Int(const json::value* v, std::int64_t fallback) {
  return OptInt(v).value_or(fallback);
}

bool Bool(const json::value* v) { return v != nullptr && v->is_bool() && v->get_bool(); }

const json::array& Items(const json::value* v) {
  // A function-local static, so the returned reference stays valid after the call when there is no
  // array to point into.
  static const json::array kEmpty;
  if (v == nullptr || !v->is_array()) return kEmpty;
  return v->get_array();
}

std::vector<std::pair<std::string, std::string>> SortedStringMap(const json::value* v) {
  std::vector<std::pair<std::string, std::string>> out;
  if (v == nullptr || !v->is_object()) return out;
  for (const auto& kv : v->get_object()) {
    out.emplace_back(std::string(kv.key()), Str(&kv.value()));
  }
  // Sorting by key alone makes the output independent of the order in which the server sent the
  // members.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::vector<std::string> StringList(const json::value* v) {
  std::vector<std::string> out;
  for (const auto& e : Items(v)) out.push_back(Str(&e));
  return out;
}

std::string IntOrString(const json::value* v) {
  if (!Present(v)) return "<nil>";
  return Str(v);
}

}  // namespace tavrin::describe

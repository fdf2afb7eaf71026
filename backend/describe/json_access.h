#pragma once
// Forgiving reads of API objects: a member that is absent or of the wrong type reads as
// empty, never as a failure, because describe must cope with whatever the server sent.

#include <boost/json.hpp>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::describe {

namespace json = boost::json;

// The member at the end of the path, or nullptr.
const json::value* At(const json::value* v, std::initializer_list<std::string_view> path);
inline const json::value* At(const json::value& v, std::initializer_list<std::string_view> path) {
  return At(&v, path);
}

// A string member as text; numbers and booleans in their JSON form; anything else "".
std::string Str(const json::value* v);
std::int64_t Int(const json::value* v, std::int64_t fallback = 0);
std::optional<std::int64_t> OptInt(const json::value* v);
bool Bool(const json::value* v);
// True when the member is present and not null.
inline bool Present(const json::value* v) { return v != nullptr && !v->is_null(); }

// Elements of an array member (empty when absent or not an array).
const json::array& Items(const json::value* v);
// String members of an object member as (key, text) pairs sorted by key.
std::vector<std::pair<std::string, std::string>> SortedStringMap(const json::value* v);
// String elements of an array member.
std::vector<std::string> StringList(const json::value* v);
// An int-or-string member ("25%" or 1) as text; "<nil>" when absent, as kubectl prints.
std::string IntOrString(const json::value* v);

}  // namespace tavrin::describe

#pragma once
// Query strings and cookies as browsers send them: a parameter given more than once counts
// with its first value, an absent one reads as empty, "+" is a blank, and a pair with a
// broken escape is skipped whole.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::services {

class QueryParams {
 public:
  QueryParams() = default;
  // A request target ("/path?a=b&c=d") or a bare query ("a=b&c=d").
  static QueryParams FromTarget(std::string_view target);
  static QueryParams FromQuery(std::string_view query);

  // First value of name, or "" when absent.
  const std::string& Get(std::string_view name) const;
  bool Has(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// The path part of a request target, not decoded.
std::string_view TargetPath(std::string_view target);

// Percent-decoding of one query component; false on a broken escape.
bool QueryUnescape(std::string_view in, std::string& out);

// Value of cookie `name` in a Cookie header, or "" when absent.
std::string CookieValue(std::string_view cookie_header, std::string_view name);

}  // namespace tavrin::services

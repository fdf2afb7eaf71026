// Query strings of the three stream endpoints and the token cookie. The input is a request
// target as a browser (or anyone on the machine) may send it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/services/query_params.h"

using namespace tavrin::services;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view target(reinterpret_cast<const char*>(data), size);
  QueryParams q = QueryParams::FromTarget(target);
  for (std::string_view name : {"contextName", "namespace", "name", "pod", "container", "tailLines", "stripColors",
                                "token", ""}) {
    const std::string& v = q.Get(name);
    if (!v.empty() && !q.Has(name)) std::abort();
    if (&q.Get(name) != &v) std::abort();  // the first value, every time
  }
  std::string_view path = TargetPath(target);
  if (target.substr(0, path.size()) != path) std::abort();

  std::string out;
  if (QueryUnescape(target, out) && out.size() > target.size()) std::abort();
  (void)CookieValue(target, "tavrin_token");
  (void)QueryParams::FromQuery(target);
  return 0;
}

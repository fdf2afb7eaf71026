/*
 * Holds the bound services and gates every call from the page. Call finds the method by a linear
 * search and returns an error, without dispatching, when the method is unknown or no dispatcher is
 * set. A method without an arity gets its arguments raw. For one with an arity, NormaliseArguments
 * parses the array, checks the count, turns null into "" and refuses any other non-string. Only
 * then is the re-serialised array passed to the dispatcher, and each error text starts with
 * "service.method".
 */
#include "backend/shell/bridge_binding.h"

#include <boost/json.hpp>

namespace tavrin::shell {

namespace json = boost::json;

BridgeBinding::BridgeBinding(std::vector<BoundService> services, Dispatch dispatch)
    : services_(std::move(services)), dispatch_(std::move(dispatch)) {}

const BoundMethod* BridgeBinding::FindMethod(std::string_view service, std::string_view method) const {
  for (const auto& s : services_) {
    if (s.name != service) continue;
    for (const auto& m : s.methods) {
      // With duplicate names, the first matching service and method win.
      if (m.name == method) return &m;
    }
  }
  return nullptr;
}

namespace {

// Names the JSON kind in error texts.
std::string_view kindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "number";
    case json::kind::string: return "string";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
  }
  return "value";
}

}  // namespace

BridgeAnswer BridgeBinding::NormaliseArguments(std::string_view service, const BoundMethod& method,
                                               std::string_view args_json) {
  const std::string where = std::string(service) + "." + method.name;
  boost::system::error_code ec;
  json::value parsed = json::parse(args_json, ec);
  if (ec || !parsed.is_array()) {
    return {false, where + ": arguments are not a JSON array"};
  }
  const auto& args = parsed.as_array();
  // Without an arity the count is compared with itself and always passes, so *method.arity below
  // is only read when an arity is set.
  if (args.size() != method.arity.value_or(args.size())) {
    return {false, where + ": received " + std::to_string(args.size()) + " arguments, expected " +
                       std::to_string(*method.arity)};
  }
  json::array out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a.is_null()) {
      out.emplace_back("");
    } else if (a.is_string()) {
      out.emplace_back(a.as_string());
    } else {
      return {false, where + ": argument " + std::to_string(i + 1) + " must be a string, got " +
                         std::string(kindName(a))};
    }
  }
  // The dispatcher sees the normalised text. Example: [null,"ns"] becomes ["","ns"].
  return {true, json::serialize(out)};
}

BridgeAnswer BridgeBinding::Call(std::string_view service, std::string_view method,
                                 std::string_view args_json) const {
  const BoundMethod* m = FindMethod(service, method);
  if (m == nullptr) {
    return {false, "no bridge method " + std::string(service) + "." + std::string(method)};
  }
  if (!dispatch_) return {false, "no dispatcher bound"};
  // No arity: the arguments are passed on unparsed.
  if (!m->arity) return dispatch_(service, method, args_json);
  BridgeAnswer args = NormaliseArguments(service, *m, args_json);
  if (!args.ok) return args;
  return dispatch_(service, method, args.body);
}

}  // namespace tavrin::shell

#pragma once
// The services bound into the page and the argument rules of the script bridge: positional
// JSON arguments, the count must match, only strings (null arrives as ""). A call that breaks
// a rule never reaches the service; its promise is rejected with the returned text.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

struct BridgeAnswer {
  bool ok = false;
  std::string body;  // ok: the envelope JSON; otherwise the error text for the page
};

struct BoundMethod {
  std::string name;
  // Without an arity the arguments go to the dispatcher unchecked: it applies the rules itself.
  std::optional<std::size_t> arity;
};

struct BoundService {
  std::string name;  // "clusterService"
  std::vector<BoundMethod> methods;
};

class BridgeBinding {
 public:
  // args_json is a JSON array of strings, one per parameter, for methods with an arity.
  using Dispatch = std::function<BridgeAnswer(std::string_view service, std::string_view method,
                                              std::string_view args_json)>;

  BridgeBinding(std::vector<BoundService> services, Dispatch dispatch);

  const std::vector<BoundService>& Services() const { return services_; }
  const BoundMethod* FindMethod(std::string_view service, std::string_view method) const;

  // Checks the arguments and runs the method on the calling thread.
  BridgeAnswer Call(std::string_view service, std::string_view method, std::string_view args_json) const;

  // The arguments as a JSON array of strings, or the error text for the page.
  static BridgeAnswer NormaliseArguments(std::string_view service, const BoundMethod& method,
                                         std::string_view args_json);

 private:
  std::vector<BoundService> services_;
  Dispatch dispatch_;
};

}  // namespace tavrin::shell

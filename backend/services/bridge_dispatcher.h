#pragma once
// The one entry through which the desktop shell (and its browser mode) runs a bridge call:
// a service name, a method name and the call's arguments as a JSON array in; the method's
// envelope as JSON text out. Safe to call from many worker threads at once.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::services {

struct BridgeReply {
  bool ok;           // false: the call was refused before the method ran
  std::string body;  // ok: the envelope JSON text; !ok: the bridge error text
};

class BridgeDispatcher {
 public:
  // Service name -> the method names the page may call, in a fixed order
  // ("clusterService": GetClusters ... RestartStatefulSet; "httpsrvService": none).
  static const std::vector<std::pair<std::string, std::vector<std::string>>>& Methods();

  // args_json: the JSON array of the call's arguments. Every parameter is a string; JSON
  // null stands for "". A wrong count or any other argument type refuses the call with
  // ok=false and a clear text, and the method does not run.
  static BridgeReply Dispatch(std::string_view service, std::string_view method, std::string_view args_json);
};

}  // namespace tavrin::services

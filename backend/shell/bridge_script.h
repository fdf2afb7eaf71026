#pragma once
// The script that defines the bridge root window.tavrin before the page's own script runs.
// The desktop variant posts calls to the web view's message handler and receives answers as
// window.__tavrin.resolve/reject/part/end({id, text}) calls whose text it parses as JSON (see
// AnswerSlicer); the browser variant posts them to the loopback server. Both publish every bound
// service, each method returning a promise.

#include <string>
#include <string_view>

#include "backend/shell/bridge_binding.h"

namespace tavrin::shell {

class BridgeScript {
 public:
  // Name of the web view's script message handler that carries calls.
  static constexpr std::string_view kMessageHandler = "tavrin";
  // Path prefix of the browser mode's bridge endpoint: POST /bridge/<service>/<method>.
  static constexpr std::string_view kHttpPrefix = "/bridge/";

  // Defines window.tavrin, window.__tavrin and window.runtime (with the stream token).
  static std::string Desktop(const BridgeBinding& binding, std::string_view stream_token);
  // Defines window.tavrin only; calls carry the token in the query.
  static std::string Browser(const BridgeBinding& binding, std::string_view token);

 private:
  static std::string serviceTable(const BridgeBinding& binding);
};

}  // namespace tavrin::shell

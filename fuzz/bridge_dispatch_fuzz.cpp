// The script bridge's single entry: byte 0 picks the method (or an unknown one), the rest is
// the argument array as the page (or any script in it) sends it. The service is not started,
// so no call leaves the process; every accepted call must answer a well-formed envelope.
#include <boost/json/parse.hpp>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/services/bridge_dispatcher.h"

namespace json = boost::json;
using tavrin::services::BridgeDispatcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& services = BridgeDispatcher::Methods();
  std::string service = "clusterService", method = "NoSuchMethod";
  for (const auto& [s, methods] : services) {
    if (s != "clusterService") continue;
    if (data[0] < methods.size()) method = methods[data[0]];
  }
  if (data[0] == 0xFF) service = "httpsrvService";
  std::string_view args(reinterpret_cast<const char*>(data + 1), size - 1);
  auto reply = BridgeDispatcher::Dispatch(service, method, args);
  if (!reply.ok) {
    if (reply.body.empty()) std::abort();
    return 0;
  }
  boost::system::error_code ec;
  json::value v = json::parse(reply.body, ec);
  if (ec || !v.is_object()) std::abort();
  const auto& o = v.get_object();
  if (o.size() != 3 || !o.contains("success") || !o.contains("msg") || !o.contains("data")) std::abort();
  if (!o.at("success").is_bool() || !o.at("msg").is_string()) std::abort();
  if (o.at("success").get_bool() && !o.at("msg").get_string().empty()) std::abort();
  return 0;
}

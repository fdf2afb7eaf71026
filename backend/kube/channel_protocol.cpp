/*
 * Encodes exec-session messages as a channel byte followed by the payload. It also turns the
 * status channel's JSON Status object into either success or an Error.
 */
#include "backend/kube/channel_protocol.h"

#include <boost/json.hpp>

namespace tavrin::kube {

std::string ChannelProtocol::Frame(unsigned char channel, std::string_view data) {
  std::string out;
  out.reserve(data.size() + 1);
  out.push_back(static_cast<char>(channel));
  out.append(data);
  return out;
}

std::string ChannelProtocol::ResizeFrame(std::uint16_t width, std::uint16_t height) {
  return Frame(kResize, "{\"Width\":" + std::to_string(width) + ",\"Height\":" + std::to_string(height) + "}");
}

Result<void> ChannelProtocol::ParseStatus(std::string_view text) {
  namespace json = boost::json;
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  // Anything that is not a JSON object is reported as a protocol error rather than as success.
  if (ec || !v.is_object()) return MakeError("error stream protocol error: unreadable status");
  const auto& o = v.get_object();
  auto str = [](const json::object& obj, const char* key) -> std::string {
    const auto* f = obj.if_contains(key);
    return f && f->is_string() ? std::string(f->get_string()) : std::string();
  };
  // A missing or different status counts as failure. For example, "{}" yields "the command failed
  // (Failure)" with code 0.
  if (str(o, "status") == "Success") return {};
  std::string reason = str(o, "reason");
  if (reason == "NonZeroExitCode") {
    if (const auto* d = o.if_contains("details"); d && d->is_object()) {
      if (const auto* causes = d->get_object().if_contains("causes"); causes && causes->is_array()) {
        // The first object cause with reason ExitCode decides the result, and its message must be
        // all digits. For example, "3" gives "command terminated with exit code 3", while "x" or
        // "" is reported as invalid.
        for (const auto& c : causes->get_array()) {
          if (!c.is_object() || str(c.get_object(), "reason") != "ExitCode") continue;
          std::string code = str(c.get_object(), "message");
          bool numeric = !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
          if (numeric) return MakeError("command terminated with exit code " + code, 0, reason);
          return MakeError("error stream protocol error: invalid exit code value \"" + code + "\"", 0, reason);
        }
      }
    }
    return MakeError("error stream protocol error: no exit code in the status", 0, reason);
  }
  std::string message = str(o, "message");
  int code = 0;
  // The code is taken only when the JSON holds it as an integer; otherwise it stays 0.
  if (const auto* c = o.if_contains("code"); c && c->is_int64()) code = static_cast<int>(c->get_int64());
  if (message.empty()) message = "the command failed (" + (reason.empty() ? std::string("Failure") : reason) + ")";
  return MakeError(std::move(message), code, std::move(reason));
}

}  // namespace tavrin::kube

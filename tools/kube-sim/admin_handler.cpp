/*
 * Lets tests steer the simulator. Each request body is parsed once as a JSON object (an empty body
 * counts as {}), and then the path, with any query cut off, picks one action on the fault injector
 * or the log source. Faults need a prefix, and log overrides need a namespace, pod and container;
 * both kinds can be cleared again. Success answers {"ok":true}. Errors reuse ApiHandler's Status
 * replies, and an unknown path gets 404.
 */
#include "tools/kube-sim/admin_handler.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>

#include "tools/kube-sim/api_handler.h"
#include "tools/kube-sim/json_util.h"

namespace tavrin::sim {
namespace json = boost::json;
using J = JsonUtil;

void AdminHandler::Handle(Exchange& ex) {
  // Cutting at '?' lets paths match exactly whatever query is attached.
  std::string path(ex.req().target().substr(0, ex.req().target().find('?')));
  boost::system::error_code ec;
  json::value body = ex.req().body().empty() ? json::value(json::object()) : json::parse(ex.req().body(), ec);
  if (ec || !body.is_object()) {
    ApiHandler::SendStatus(ex, 400, "BadRequest", "admin body must be a JSON object");
    return;
  }
  auto ok = [&] { ex.Send(200, "application/json", "{\"ok\":true}\n"); };
  if (path == "/sim-admin/faults") {
    FaultInjector::Fault f;
    f.prefix = J::Str(body, {"prefix"});
    f.latency_ms = static_cast<int>(J::Int(body, {"latency_ms"}));
    f.status = static_cast<int>(J::Int(body, {"status"}));
    // drop_after and times default to -1 when their keys are absent; the other fields take
    // J::Int's own default.
    f.drop_after = J::Int(body, {"drop_after_bytes"}, -1);
    f.times = static_cast<int>(J::Int(body, {"times"}, -1));
    if (f.prefix.empty()) {
      ApiHandler::SendStatus(ex, 400, "BadRequest", "prefix is required");
      return;
    }
    faults_.Add(f);
    return ok();
  }
  if (path == "/sim-admin/faults/clear") {
    faults_.Clear();
    return ok();
  }
  if (path == "/sim-admin/log-rate") {
    const json::value* r = J::At(body, {"rate"});
    if (!r || !r->is_number()) {
      ApiHandler::SendStatus(ex, 400, "BadRequest", "rate (lines per second, 0 = unthrottled) is required");
      return;
    }
    logs_.set_rate(r->to_number<double>());
    return ok();
  }
  if (path == "/sim-admin/logs") {
    // Plain lines come first, then decoded base64 lines, each group in array order; entries that
    // are not strings are skipped.
    std::vector<std::string> lines;
    if (auto* l = J::At(body, {"lines"}); l && l->is_array())
      for (auto& x : l->as_array())
        if (x.is_string()) lines.emplace_back(x.as_string());
    if (auto* l = J::At(body, {"lines_base64"}); l && l->is_array()) {
      for (auto& x : l->as_array()) {
        if (!x.is_string()) continue;
        std::string_view s = x.as_string();
        // decoded_size is an upper bound, so the buffer is cut back to the byte count decode
        // reports.
        std::string out(boost::beast::detail::base64::decoded_size(s.size()), '\0');
        auto r = boost::beast::detail::base64::decode(out.data(), s.data(), s.size());
        out.resize(r.first);
        lines.push_back(std::move(out));
      }
    }
    std::string ns = J::Str(body, {"namespace"}), pod = J::Str(body, {"pod"}),
                c = J::Str(body, {"container"});
    if (ns.empty() || pod.empty() || c.empty()) {
      ApiHandler::SendStatus(ex, 400, "BadRequest", "namespace, pod and container are required");
      return;
    }
    // Only a JSON boolean true turns live on; a string or number counts as false.
    bool live = J::At(body, {"live"}) && J::At(body, {"live"})->is_bool() && J::At(body, {"live"})->as_bool();
    logs_.SetOverride(ns, pod, c, std::move(lines), live);
    return ok();
  }
  if (path == "/sim-admin/logs/clear") {
    logs_.ClearOverrides();
    return ok();
  }
  ApiHandler::SendStatus(ex, 404, "NotFound", "unknown admin path " + path);
}

}  // namespace tavrin::sim

/*
 * Carries out ClientSet calls for one cluster. Each call builds its target with ApiPath and asks
 * the Authenticator for a credential, bounded by what is left of the request time-out. It then
 * sends the request through the shared Transport and turns non-2xx answers into ApiError texts. A
 * 401 on a plugin credential is retried once with a fresh credential, and oidc refusals are
 * reworded. Log and exec streams keep the Transport alive through its shared pointer after the
 * call returns.
 */
#include "backend/kube/client_set.h"

#include <boost/json.hpp>

#include "backend/kube/api_error.h"
#include "backend/kube/api_path.h"
#include "backend/kube/authenticator.h"
#include "backend/kube/http_log_stream.h"
#include "backend/kube/transport.h"
#include "backend/kube/ws_exec_stream.h"

namespace tavrin::kube {

namespace http = boost::beast::http;

class ClientSet::Impl {
 public:
  RestConfig config_;
  std::unique_ptr<Authenticator> auth_;
  // Shared so that log and exec streams can keep holding it after the call returns.
  std::shared_ptr<Transport> transport_;

  Clock::time_point deadline() const {
    // A zero or negative time-out means no deadline, which is represented as time_point::max().
    return config_.timeout.count() > 0 ? Clock::now() + config_.timeout : Clock::time_point::max();
  }

  static std::chrono::milliseconds left(Clock::time_point deadline) {
    // No deadline is passed on as 0 ms, so a deadline that has already been reached is clamped to
    // 1 ms and does not also read as unbounded.
    if (deadline == Clock::time_point::max()) return std::chrono::milliseconds(0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(ms, std::chrono::milliseconds(1));
  }

  // An oidc id-token is never refreshed here, so a refusal means it has run out.
  Error refusal(Error e) const {
    if (e.code == 401 && auth_->uses_oidc()) {
      e.message = "Unauthorized: the oidc id-token has expired or was revoked; log in again to get a new one";
    }
    return e;
  }

  Result<std::string> call(http::verb method, const std::string& target, std::string_view body) {
    const auto dl = deadline();
    // At most two attempts are made: the loop repeats only after the first attempt's plugin
    // credential got a 401.
    for (int attempt = 0;; ++attempt) {
      auto auth = auth_->Current(left(dl));
      if (!auth) return auth.error();
      auto answer = transport_->Do(method, target, body, *auth, dl, true);
      if (!answer) return answer.error();
      if (answer->status == 401 && auth->from_exec && attempt == 0) {
        // The plugin's credential was refused before it expired: fetch a new one once.
        auth_->Invalidate(*auth);
        continue;
      }
      // Any non-2xx answer becomes an ApiError, including a 401 on the second attempt or from a
      // non-plugin credential.
      if (answer->status / 100 != 2) return refusal(ApiError::FromResponse(answer->status, answer->body));
      return std::move(answer->body);
    }
  }
};

namespace {
// An empty name would make ApiPath build the collection target, so Get, Update and Delete would
// address the collection instead of one object.
Error emptyName() { return MakeError("resource name may not be empty"); }
}  // namespace

Result<std::shared_ptr<ClientSet>> ClientSet::Create(const RestConfig& config) {
  auto impl = std::make_unique<Impl>();
  impl->config_ = config;
  auto auth = Authenticator::Create(config);
  if (!auth) return auth.error();
  impl->auth_ = std::move(*auth);
  auto transport = Transport::Create(config);
  if (!transport) return transport.error();
  impl->transport_ = std::move(*transport);
  // The constructor is private, so the object is built with new rather than make_shared. The
  // authenticator is created before the transport, and either failure is returned.
  return std::shared_ptr<ClientSet>(new ClientSet(std::move(impl)));
}

ClientSet::ClientSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClientSet::~ClientSet() = default;

Result<std::string> ClientSet::List(const ResourceKind& kind, std::string_view ns, const ListOptions& opts) {
  std::string target = ApiPath::Resource(impl_->transport_->prefix(), kind, ns);
  if (!opts.label_selector.empty()) ApiPath::AddQuery(target, "labelSelector", opts.label_selector);
  // Selectors are escaped and added only when they are non-empty.
  if (!opts.field_selector.empty()) ApiPath::AddQuery(target, "fieldSelector", opts.field_selector);
  return impl_->call(http::verb::get, target, {});
}

Result<std::string> ClientSet::Get(const ResourceKind& kind, std::string_view ns, std::string_view name) {
  if (name.empty()) return emptyName();
  return impl_->call(http::verb::get, ApiPath::Resource(impl_->transport_->prefix(), kind, ns, name), {});
}

Result<std::string> ClientSet::Update(const ResourceKind& kind, std::string_view ns, std::string_view name,
                                      std::string_view body) {
  if (name.empty()) return emptyName();
  return impl_->call(http::verb::put, ApiPath::Resource(impl_->transport_->prefix(), kind, ns, name), body);
}

Result<void> ClientSet::Delete(const ResourceKind& kind, std::string_view ns, std::string_view name,
                               std::string_view propagation_policy) {
  if (name.empty()) return emptyName();
  // With no policy, no body is sent. Otherwise a DeleteOptions object carries the policy.
  std::string body;
  if (!propagation_policy.empty()) {
    boost::json::object o;
    o["kind"] = "DeleteOptions";
    o["apiVersion"] = "v1";
    o["propagationPolicy"] = propagation_policy;
    body = boost::json::serialize(o);
  }
  auto r = impl_->call(http::verb::delete_, ApiPath::Resource(impl_->transport_->prefix(), kind, ns, name), body);
  // The response body is dropped; only success or the error is reported.
  if (!r) return r.error();
  return {};
}

Result<std::unique_ptr<LogStream>> ClientSet::StreamLogs(std::string_view ns, std::string_view pod,
                                                         const LogOptions& opts) {
  if (pod.empty()) return emptyName();
  std::string target = ApiPath::Resource(impl_->transport_->prefix(), kPods, ns, pod, "log");
  if (!opts.container.empty()) ApiPath::AddQuery(target, "container", opts.container);
  if (opts.follow) ApiPath::AddQuery(target, "follow", "true");
  // The limit and tail values are added whenever they are present, so a set value of 0 is still
  // sent.
  if (opts.limit_bytes) ApiPath::AddQuery(target, "limitBytes", std::to_string(*opts.limit_bytes));
  if (opts.previous) ApiPath::AddQuery(target, "previous", "true");
  if (opts.tail_lines) ApiPath::AddQuery(target, "tailLines", std::to_string(*opts.tail_lines));
  if (opts.timestamps) ApiPath::AddQuery(target, "timestamps", "true");
  const auto dl = impl_->deadline();
  for (int attempt = 0;; ++attempt) {
    auto auth = impl_->auth_->Current(Impl::left(dl));
    if (!auth) return auth.error();
    auto conn = impl_->transport_->OpenStream(target, *auth, dl);
    if (!conn) {
      // The same single retry as in call: a 401 on the first plugin credential invalidates it and
      // the stream is opened again.
      if (conn.error().code == 401 && auth->from_exec && attempt == 0) {
        impl_->auth_->Invalidate(*auth);
        continue;
      }
      return impl_->refusal(conn.error());
    }
    return std::unique_ptr<LogStream>(
        std::make_unique<HttpLogStream>(impl_->transport_, std::move(*conn), impl_->transport_->Url(target), dl));
  }
}

Result<std::unique_ptr<ExecStream>> ClientSet::Exec(std::string_view ns, std::string_view pod,
                                                    const ExecOptions& opts) {
  if (pod.empty()) return emptyName();
  std::string target = ApiPath::Resource(impl_->transport_->prefix(), kPods, ns, pod, "exec");
  // Each argument becomes its own command parameter, in order. For example, {"sh","-c","ls"} gives
  // command=sh&command=-c&command=ls.
  for (const auto& c : opts.command) ApiPath::AddQuery(target, "command", c);
  if (!opts.container.empty()) ApiPath::AddQuery(target, "container", opts.container);
  // The four stream flags are always sent, as either true or false.
  ApiPath::AddQuery(target, "stdin", opts.stdin_ ? "true" : "false");
  ApiPath::AddQuery(target, "stdout", opts.stdout_ ? "true" : "false");
  ApiPath::AddQuery(target, "stderr", opts.stderr_ ? "true" : "false");
  ApiPath::AddQuery(target, "tty", opts.tty ? "true" : "false");
  // Only opening the session is bounded by the request time-out.
  const auto dl = impl_->deadline();
  for (int attempt = 0;; ++attempt) {
    auto auth = impl_->auth_->Current(Impl::left(dl));
    if (!auth) return auth.error();
    auto s = WsExecStream::Open(impl_->transport_, target, *auth, dl);
    if (!s) {
      if (s.error().code == 401 && auth->from_exec && attempt == 0) {
        impl_->auth_->Invalidate(*auth);
        continue;
      }
      return impl_->refusal(s.error());
    }
    return s;
  }
}

const RestConfig& ClientSet::config() const { return impl_->config_; }

}  // namespace tavrin::kube

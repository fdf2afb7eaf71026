/*
 * Picks one kind of credential from a RestConfig and hands it out for each request. Create checks
 * the config and sets up an optional credential plugin. Current returns the header value in a
 * fixed order of preference: inline or oidc token, then token file, then basic, then plugin.
 * Plugin output is cached under a mutex, and Invalidate drops that cache after a refusal so the
 * next Current runs the plugin again.
 */
#include "backend/kube/authenticator.h"

#include "backend/kube/basic_auth.h"

#include <fstream>
#include <sstream>

namespace tavrin::kube {

namespace {
// Token files often end with a newline, which would otherwise end up inside the header.
std::string trimSpace(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}
}  // namespace

Authenticator::Authenticator(const RestConfig& c)
    : static_token_(c.bearer_token), token_file_(c.bearer_token_file) {
  // Either field alone turns on basic auth, for example a user with an empty password.
  if (!c.username.empty() || !c.password.empty()) basic_ = BasicAuthHeader(c.username, c.password);
}

Result<std::unique_ptr<Authenticator>> Authenticator::Create(const RestConfig& c) {
  std::unique_ptr<Authenticator> a(new Authenticator(c));
  if (!c.auth_provider.empty()) {
    if (c.auth_provider != "oidc") return MakeError("no Auth Provider found for name \"" + c.auth_provider + "\"");
    a->oidc_ = true;
    auto it = c.auth_provider_config.find("id-token");
    // An explicit bearer token takes priority over the oidc id-token.
    if (a->static_token_.empty() && it != c.auth_provider_config.end()) a->static_token_ = it->second;
  }
  bool has_token = !a->static_token_.empty() || !a->token_file_.empty();
  // The oidc id-token counts as a token here, so oidc combined with a username or password is
  // refused too.
  if (has_token && !a->basic_.empty()) {
    return MakeError("username/password or bearer token may be set, but not both");
  }
  if (c.exec) {
    if (c.exec->api_version != "client.authentication.k8s.io/v1" &&
        c.exec->api_version != "client.authentication.k8s.io/v1beta1") {
      return MakeError("exec plugin: invalid apiVersion \"" + c.exec->api_version + "\"");
    }
    if (c.exec->command.empty()) return MakeError("exec plugin: command must be specified");
    a->plugin_ = std::make_unique<ExecPlugin>(*c.exec, ExecPlugin::ExecInfo(c));
  }
  return a;
}

Result<RequestAuth> Authenticator::Current(std::chrono::milliseconds timeout) {
  RequestAuth auth;
  if (!static_token_.empty()) {
    auth.authorization = "Bearer " + static_token_;
    return auth;
  }
  if (!token_file_.empty()) {
    // Read on each use: tools that rotate the file expect the new token to be picked up.
    std::ifstream in(token_file_, std::ios::binary);
    if (!in) return MakeError("open " + token_file_ + ": no such file or directory");
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string token = trimSpace(ss.str());
    if (token.empty()) return MakeError("read token file " + token_file_ + ": the file is empty");
    auth.authorization = "Bearer " + token;
    return auth;
  }
  if (!basic_.empty()) {
    auth.authorization = basic_;
    return auth;
  }
  // No credential is configured, so the request goes out without an Authorization header.
  if (!plugin_) return auth;

  std::lock_guard lock(mu_);
  auto now = std::chrono::system_clock::now();
  // A credential without an expiry stays cached until Invalidate. Resetting first means a failed
  // run leaves no stale credential behind.
  if (!cached_ || (cached_->expiry && *cached_->expiry <= now)) {
    cached_.reset();
    auto cred = plugin_->Run(timeout);
    if (!cred) return cred.error();
    cached_ = std::make_shared<const ExecCredential>(std::move(*cred));
  }
  auth.from_exec = true;
  auth.exec_credential = cached_;
  // A plugin may return only a client certificate, which leaves authorization empty while
  // exec_credential is set.
  if (!cached_->token.empty()) auth.authorization = "Bearer " + cached_->token;
  return auth;
}

void Authenticator::Invalidate(const RequestAuth& used) {
  if (!used.from_exec) return;
  std::lock_guard lock(mu_);
  // The comparison is by pointer, so a late 401 on an older credential does not discard one that
  // another thread has already refreshed.
  if (cached_ == used.exec_credential) cached_.reset();
}

}  // namespace tavrin::kube

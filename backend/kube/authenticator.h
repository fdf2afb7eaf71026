#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/kube/exec_plugin.h"
#include "backend/kube/kube_error.h"
#include "backend/kube/rest_config.h"

namespace tavrin::kube {

// The credentials sent with one request. Secrets: never log or print.
struct RequestAuth {
  std::string authorization;  // whole header value, "" for none
  // Client certificate from a credential plugin; null when the plugin gave none.
  std::shared_ptr<const ExecCredential> exec_credential;
  bool from_exec = false;
};

// Chooses and refreshes the credentials of one user entry: bearer token (inline or
// file), basic auth, an oidc id-token, or a credential plugin whose answer is cached
// until it expires or the server refuses it.
class Authenticator {
 public:
  static Result<std::unique_ptr<Authenticator>> Create(const RestConfig& config);

  // May run the credential plugin (bounded by `timeout`); blocks the calling thread.
  Result<RequestAuth> Current(std::chrono::milliseconds timeout);
  // The server answered 401 to this credential: fetch a new one next time.
  void Invalidate(const RequestAuth& used);

  bool uses_exec() const { return plugin_ != nullptr; }
  bool uses_oidc() const { return oidc_; }

 private:
  explicit Authenticator(const RestConfig& config);

  std::string static_token_;
  std::string token_file_;
  std::string basic_;
  bool oidc_ = false;
  std::unique_ptr<ExecPlugin> plugin_;

  std::mutex mu_;  // guards cached_ and serialises plugin runs
  std::shared_ptr<const ExecCredential> cached_;
};

}  // namespace tavrin::kube

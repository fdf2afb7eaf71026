#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "backend/kube/kube_error.h"
#include "backend/kube/rest_config.h"

namespace tavrin::kube {

// What a credential plugin answered. Its fields are secrets: never log or print them.
struct ExecCredential {
  std::string token;
  std::string client_certificate_pem;
  std::string client_key_pem;
  std::optional<std::chrono::system_clock::time_point> expiry;
};

// Runs a client-go style credential plugin (client.authentication.k8s.io v1 / v1beta1).
// It never gets a terminal: standard input is /dev/null, so it cannot prompt.
class ExecPlugin {
 public:
  // exec_info: the KUBERNETES_EXEC_INFO document handed to the plugin.
  ExecPlugin(ExecCredentialConfig config, std::string exec_info);

  // Runs the plugin; one that has not answered within `timeout` is killed.
  Result<ExecCredential> Run(std::chrono::milliseconds timeout) const;

  // Parses the plugin's standard output.
  static Result<ExecCredential> Parse(std::string_view json, std::string_view expected_api_version);
  // RFC 3339 ("2026-12-16T08:00:00Z", "...T08:00:00.5+01:00").
  static std::optional<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view s);
  // The KUBERNETES_EXEC_INFO document for a cluster; the cluster part only when asked for.
  static std::string ExecInfo(const RestConfig& config);

  const ExecCredentialConfig& config() const { return config_; }

 private:
  ExecCredentialConfig config_;
  std::string exec_info_;
};

}  // namespace tavrin::kube

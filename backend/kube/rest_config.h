#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::kube {

struct ExecCredentialConfig {
  std::string api_version;  // client.authentication.k8s.io/v1 or v1beta1
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string install_hint;
  bool provide_cluster_info = false;
};

// Everything needed to reach one cluster as one user. Built from a kubeconfig context;
// file paths are used as written (relative to the working folder).
struct RestConfig {
  std::string host;  // "https://127.0.0.1:6443", possibly with a path prefix
  std::string tls_server_name;
  bool insecure_skip_tls_verify = false;
  std::string ca_data, ca_file;  // PEM
  std::string cert_data, cert_file, key_data, key_file;
  std::string bearer_token, bearer_token_file;
  std::string username, password;
  std::optional<ExecCredentialConfig> exec;
  std::string auth_provider;  // "oidc" is understood; any other name fails ClientSet::Create
  std::map<std::string, std::string> auth_provider_config;
  std::string proxy_url;
  std::string namespace_;  // the context's default namespace
  // Bounds each whole request, the reading of a body or a log stream included. 0: none.
  std::chrono::milliseconds timeout{0};
};

}  // namespace tavrin::kube

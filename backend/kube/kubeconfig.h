#pragma once
// The client configuration file as read: named clusters, users and contexts. Read only;
// nothing here ever writes a kubeconfig. YAML and JSON both load (JSON is YAML).

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/kube/kube_error.h"

namespace tavrin::kube {

struct KubeconfigCluster {
  std::string server;
  std::string certificate_authority;       // a path, used as written
  std::string certificate_authority_data;  // PEM, already base64-decoded
  bool insecure_skip_tls_verify = false;
  std::string tls_server_name;
  std::string proxy_url;
};

struct KubeconfigExecEnv {
  std::string name;
  std::string value;
};

struct KubeconfigExec {
  std::string api_version;
  std::string command;
  std::vector<std::string> args;
  std::vector<KubeconfigExecEnv> env;
  std::string install_hint;
  bool provide_cluster_info = false;
};

struct KubeconfigAuthProvider {
  std::string name;
  std::map<std::string, std::string> config;
};

struct KubeconfigUser {
  std::string client_certificate;       // a path, used as written
  std::string client_certificate_data;  // PEM, already base64-decoded
  std::string client_key;               // a path, used as written
  std::string client_key_data;          // PEM, already base64-decoded
  std::string token;
  std::string token_file;
  std::string username;
  std::string password;
  std::optional<KubeconfigExec> exec;
  std::optional<KubeconfigAuthProvider> auth_provider;
};

struct KubeconfigContext {
  std::string cluster;
  std::string user;
  std::string namespace_;
};

// The parsed file. Entry order is the file's; names are unique within each list (a file
// naming two entries of one list alike does not load, as with the Kubernetes client).
struct Kubeconfig {
  std::vector<std::pair<std::string, KubeconfigCluster>> clusters;
  std::vector<std::pair<std::string, KubeconfigUser>> users;
  std::vector<std::pair<std::string, KubeconfigContext>> contexts;
  std::string current_context;

  // An empty (or whitespace/comment-only) file is an empty configuration. A missing,
  // unreadable or unparsable file is an error naming the file and the cause.
  static Result<Kubeconfig> Load(const std::string& path);
  // Parses text already read; `origin` names it in error messages.
  static Result<Kubeconfig> Parse(const std::string& text, const std::string& origin);

  const KubeconfigCluster* FindCluster(const std::string& name) const;
  const KubeconfigUser* FindUser(const std::string& name) const;
  const KubeconfigContext* FindContext(const std::string& name) const;
};

}  // namespace tavrin::kube

#pragma once
// The cluster registry: every usable context of the kubeconfig, with a ready API client,
// keyed by context name. Built once at start; read-only afterwards, shared by all copies.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/kube/client_set.h"
#include "backend/kube/kube_error.h"
#include "backend/kube/kubeconfig.h"
#include "backend/kube/rest_config.h"

namespace tavrin::config {

using KubeConfigPath = std::string;
using KubeContextName = std::string;

struct Opts {
  bool Debug = false;
};
using Option = std::function<void(Opts&)>;

struct KubeCluster {
  kube::KubeconfigContext KubeContext;   // the context entry as read
  kube::KubeconfigCluster KubeCluster;   // the cluster entry found by the lower-cased context name
  std::shared_ptr<kube::ClientSet> KubeClientSet;
  std::shared_ptr<const kube::RestConfig> KubeRestConfig;
};

class Config {
 public:
  Config();  // an empty registry

  // Error message "context does not exist" on a miss (exact, case-sensitive lookup).
  kube::Result<std::shared_ptr<kube::ClientSet>> GetClientSet(const KubeContextName& name) const;
  kube::Result<std::shared_ptr<const kube::RestConfig>> GetRestConfig(const KubeContextName& name) const;
  kube::Result<kube::KubeconfigContext> GetContext(const KubeContextName& name) const;

  const std::unordered_map<KubeContextName, KubeCluster>& KubeClusters() const { return *clusters_; }
  const std::unordered_map<KubeConfigPath, kube::Kubeconfig>& KubeConfigs() const { return *configs_; }
  const std::string& KubeConfig() const { return kube_config_; }
  const KubeContextName& DefaultKubeContext() const { return default_context_; }
  bool Debug() const { return opts_.Debug; }

 private:
  friend kube::Result<Config> NewConfig(const KubeConfigPath& path, std::vector<Option> options);
  friend class ConfigTestPeer;

  // The cluster entry whose name is the context's name lower-cased (Unicode simple mapping),
  // searched in every loaded file; second is false when there is none.
  std::pair<kube::KubeconfigCluster, bool> getKubeCluster(const KubeContextName& name) const;

  std::string kube_config_;
  std::shared_ptr<const std::unordered_map<KubeConfigPath, kube::Kubeconfig>> configs_;
  KubeContextName default_context_;
  std::shared_ptr<const std::unordered_map<KubeContextName, KubeCluster>> clusters_;
  Opts opts_;
};

kube::Result<Config> NewConfig(const KubeConfigPath& path, std::vector<Option> options = {});
Option WithDebug(bool debug);

}  // namespace tavrin::config

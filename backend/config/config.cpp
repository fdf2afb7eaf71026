/*
 * Builds a read-only registry from one kubeconfig file and answers lookups by context name.
 * NewConfig loads the file. Then, for each context whose lower-cased name matches a cluster entry,
 * it builds a REST config and a client set. Any load or build error aborts with no Config. Both
 * maps sit behind shared pointers to const, so copies share them. configs_ must be assigned before
 * contexts are resolved, because getKubeCluster searches it.
 */
#include "backend/config/config.h"

#include <chrono>

#include "backend/config/unicode_lower.h"
#include "backend/kube/rest_config_builder.h"

namespace tavrin::config {

namespace {

// Every request through a registered client is bounded by this, reading a log stream included.
constexpr std::chrono::seconds kRequestTimeout{30};

const char* const kNoContext = "context does not exist";

}  // namespace

// Both maps start empty rather than null, so a default-built Config reports misses instead of
// dereferencing nothing.
Config::Config()
    : configs_(std::make_shared<const std::unordered_map<KubeConfigPath, kube::Kubeconfig>>()),
      clusters_(std::make_shared<const std::unordered_map<KubeContextName, KubeCluster>>()) {}

kube::Result<std::shared_ptr<kube::ClientSet>> Config::GetClientSet(const KubeContextName& name) const {
  auto it = clusters_->find(name);
  if (it == clusters_->end()) return kube::MakeError(kNoContext);
  return it->second.KubeClientSet;
}

kube::Result<std::shared_ptr<const kube::RestConfig>> Config::GetRestConfig(const KubeContextName& name) const {
  auto it = clusters_->find(name);
  if (it == clusters_->end()) return kube::MakeError(kNoContext);
  return it->second.KubeRestConfig;
}

kube::Result<kube::KubeconfigContext> Config::GetContext(const KubeContextName& name) const {
  auto it = clusters_->find(name);
  if (it == clusters_->end()) return kube::MakeError(kNoContext);
  return it->second.KubeContext;
}

std::pair<kube::KubeconfigCluster, bool> Config::getKubeCluster(const KubeContextName& name) const {
  // The context's own name, lower-cased, against the entries' names as written: a context
  // "Prod" finds the entry "prod", a context "prod" never finds "Prod".
  const std::string want = ToLowerSimple(name);
  // The first match wins; with one file loaded there is only one map to search.
  for (const auto& [path, kubeconfig] : *configs_) {
    if (const auto* cluster = kubeconfig.FindCluster(want)) return {*cluster, true};
  }
  return {kube::KubeconfigCluster{}, false};
}

kube::Result<Config> NewConfig(const KubeConfigPath& path, std::vector<Option> options) {
  Config config;
  for (const auto& option : options) {
    // Options run in list order, so a later one overrides an earlier one; empty functions are
    // skipped.
    if (option) option(config.opts_);
  }

  auto configs = std::make_shared<std::unordered_map<KubeConfigPath, kube::Kubeconfig>>();
  for (const auto& file : {path}) {
    auto loaded = kube::Kubeconfig::Load(file);
    if (!loaded) return loaded.error();
    (*configs)[file] = std::move(*loaded);
  }
  config.configs_ = configs;

  auto clusters = std::make_shared<std::unordered_map<KubeContextName, KubeCluster>>();
  for (const auto& [file, kubeconfig] : *configs) {
    for (const auto& [contextName, context] : kubeconfig.contexts) {
      auto [cluster, found] = config.getKubeCluster(contextName);
      // Contexts are dropped here, before any build, so their other faults, such as a missing
      // user, never surface.
      if (!found) continue;

      kube::KubeconfigOverrides overrides{context.cluster, context.user, context.namespace_};
      auto restConfig = kube::RestConfigBuilder::Build(kubeconfig, contextName, overrides);
      if (!restConfig) return restConfig.error();
      // Set after the build, replacing whatever timeout the builder produced.
      restConfig->timeout = kRequestTimeout;

      auto shared = std::make_shared<const kube::RestConfig>(std::move(*restConfig));
      auto clientSet = kube::ClientSet::Create(*shared);
      if (!clientSet) return clientSet.error();

      (*clusters)[contextName] = KubeCluster{context, std::move(cluster), std::move(*clientSet), shared};
    }
  }
  // Stored only once every context has built without error.
  config.clusters_ = clusters;
  return config;
}

Option WithDebug(bool debug) {
  return [debug](Opts& opts) { opts.Debug = debug; };
}

}  // namespace tavrin::config

#pragma once
// The request/answer methods the page calls through the script bridge: clusters,
// namespaces, resource lists, descriptions, delete and restart. Every method answers with
// its envelope as JSON text and never fails at the bridge level; failures travel inside
// the envelope. Calls may overlap freely; nothing is cached between calls.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "backend/config/config.h"
#include "backend/logwrap/log_wrap.h"
#include "backend/services/app_context.h"

namespace tavrin::services {

class clusterService {
 public:
  clusterService() = default;
  clusterService(const clusterService&) = delete;
  clusterService& operator=(const clusterService&) = delete;

  // Hands over the shared state; no API call, no check of the registry. Calls made before
  // Start see an empty registry.
  void Start(AppContext ctx, config::Config conf, std::shared_ptr<logwrap::LogWrap> logger);

  std::string GetClusters() const;
  std::string GetNamespaces(const std::string& contextName) const;

  // ns "" lists all namespaces. Items reach "data" byte for byte as the server sent them.
  std::string GetPods(const std::string& contextName, const std::string& ns) const;
  std::string GetConfigMaps(const std::string& contextName, const std::string& ns) const;
  std::string GetIngresses(const std::string& contextName, const std::string& ns) const;
  std::string GetDeployments(const std::string& contextName, const std::string& ns) const;
  std::string GetStatefulSets(const std::string& contextName, const std::string& ns) const;

  std::string DescribePod(const std::string& contextName, const std::string& ns, const std::string& name) const;
  std::string DescribeDeployment(const std::string& contextName, const std::string& ns,
                                 const std::string& name) const;
  std::string DescribeStatefulSet(const std::string& contextName, const std::string& ns,
                                  const std::string& name) const;
  std::string DescribeConfigMap(const std::string& contextName, const std::string& ns,
                                const std::string& name) const;
  std::string DescribeIngress(const std::string& contextName, const std::string& ns, const std::string& name) const;

  std::string DeletePod(const std::string& contextName, const std::string& ns, const std::string& name) const;
  std::string DeleteIngress(const std::string& contextName, const std::string& ns, const std::string& name) const;
  std::string RestartDeployment(const std::string& contextName, const std::string& ns,
                                const std::string& name) const;
  std::string RestartStatefulSet(const std::string& contextName, const std::string& ns,
                                 const std::string& name) const;

  // The value written into "kubectl.kubernetes.io/restartedAt": local time, whole seconds,
  // numeric offset or "Z".
  static std::string restartTimestamp(std::chrono::system_clock::time_point now);

 private:
  struct State {
    AppContext ctx;
    config::Config conf;
    std::shared_ptr<logwrap::LogWrap> logger;
  };
  // Written once by Start, read by every call on any worker thread.
  std::shared_ptr<const State> state() const { return state_.load(std::memory_order_acquire); }
  static const config::Config* conf(const std::shared_ptr<const State>& st) { return st ? &st->conf : nullptr; }

  std::atomic<std::shared_ptr<const State>> state_;
};

// The single instance of the process, made on first use.
clusterService& Cluster();

}  // namespace tavrin::services

/*
 * Adapts config client sets to the StreamCluster interface used for log streaming and exec. Pod
 * listing and log streams go through a log client, while exec always uses the configured client.
 * After SetLogTimeout sets a positive timeout, the log client is a second client set built from
 * the same rest config with that timeout. It is cached per context under lock_.
 */
#include "backend/services/config_stream_backend.h"

namespace tavrin::services {
namespace {

class ClientSetCluster : public StreamCluster {
 public:
  ClientSetCluster(std::shared_ptr<kube::ClientSet> client, std::shared_ptr<kube::ClientSet> log_client)
      : client_(std::move(client)), log_client_(std::move(log_client)) {}

  kube::Result<std::string> ListPods(std::string_view ns, std::string_view label_selector) override {
    kube::ListOptions opts;
    opts.label_selector = std::string(label_selector);
    return log_client_->List(kube::kPods, ns, opts);
  }
  kube::Result<std::unique_ptr<kube::LogStream>> StreamLogs(std::string_view ns, std::string_view pod,
                                                            const kube::LogOptions& opts) override {
    return log_client_->StreamLogs(ns, pod, opts);
  }
  kube::Result<std::unique_ptr<kube::ExecStream>> Exec(std::string_view ns, std::string_view pod,
                                                       const kube::ExecOptions& opts) override {
    return client_->Exec(ns, pod, opts);
  }

 private:
  std::shared_ptr<kube::ClientSet> client_;
  std::shared_ptr<kube::ClientSet> log_client_;
};

}  // namespace

ConfigStreamBackend::ConfigStreamBackend(config::Config conf) : conf_(std::move(conf)) {}

kube::Result<std::shared_ptr<StreamCluster>> ConfigStreamBackend::GetClientSet(const std::string& context) {
  auto client = conf_.GetClientSet(context);
  // An unknown context returns the config's error before any client is built.
  if (!client) return client.error();
  std::shared_ptr<kube::ClientSet> log_client = *client;
  {
    std::lock_guard<std::mutex> g(lock_);
    // A zero or negative timeout leaves the log client as the configured client.
    if (log_timeout_.count() > 0) {
      // operator[] creates an empty slot, and a failed Create leaves it empty, so the next call
      // tries again.
      auto& slot = short_clients_[context];
      if (!slot) {
        // This is a copy of the context's rest config, with only the timeout replaced.
        kube::RestConfig rc = (*client)->config();
        rc.timeout = log_timeout_;
        auto made = kube::ClientSet::Create(rc);
        if (!made) return made.error();
        slot = *made;
      }
      log_client = slot;
    }
  }
  return std::shared_ptr<StreamCluster>(std::make_shared<ClientSetCluster>(*client, log_client));
}

kube::Result<void> ConfigStreamBackend::GetRestConfig(const std::string& context) {
  // Only whether the lookup succeeds is reported; the config itself is discarded.
  auto rc = conf_.GetRestConfig(context);
  if (!rc) return rc.error();
  return {};
}

void ConfigStreamBackend::SetLogTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> g(lock_);
  log_timeout_ = timeout;
  // Clearing the cache makes later calls build clients with the new timeout. A cluster object
  // handed out earlier keeps its old client.
  short_clients_.clear();
}

}  // namespace tavrin::services

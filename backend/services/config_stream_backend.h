#pragma once
// The streaming server's view of the cluster registry.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "backend/config/config.h"
#include "backend/services/stream_backend.h"

namespace tavrin::services {

class ConfigStreamBackend : public StreamBackend {
 public:
  explicit ConfigStreamBackend(config::Config conf);

  kube::Result<std::shared_ptr<StreamCluster>> GetClientSet(const std::string& context) override;
  kube::Result<void> GetRestConfig(const std::string& context) override;
  void SetLogTimeout(std::chrono::milliseconds timeout) override;

 private:
  config::Config conf_;
  std::mutex lock_;
  std::chrono::milliseconds log_timeout_{0};
  // Clients with the shortened time-out, one per context, made on first use.
  std::map<std::string, std::shared_ptr<kube::ClientSet>> short_clients_;
};

}  // namespace tavrin::services

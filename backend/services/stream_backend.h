#pragma once
// What the streaming server needs from a cluster. The product serves through the registry
// (ConfigStreamBackend); tests may serve through fakes.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "backend/kube/exec_stream.h"
#include "backend/kube/kube_error.h"
#include "backend/kube/log_stream.h"

namespace tavrin::services {

class StreamCluster {
 public:
  virtual ~StreamCluster() = default;
  // Pods of ns as a PodList body; label_selector may be empty.
  virtual kube::Result<std::string> ListPods(std::string_view ns, std::string_view label_selector) = 0;
  virtual kube::Result<std::unique_ptr<kube::LogStream>> StreamLogs(std::string_view ns, std::string_view pod,
                                                                    const kube::LogOptions& opts) = 0;
  virtual kube::Result<std::unique_ptr<kube::ExecStream>> Exec(std::string_view ns, std::string_view pod,
                                                               const kube::ExecOptions& opts) = 0;
};

class StreamBackend {
 public:
  virtual ~StreamBackend() = default;
  // The API client of a context; error "context does not exist" for a name the registry
  // does not hold (exact, case-sensitive).
  virtual kube::Result<std::shared_ptr<StreamCluster>> GetClientSet(const std::string& context) = 0;
  // The connection settings the exec stream is built from; same error as above.
  virtual kube::Result<void> GetRestConfig(const std::string& context) = 0;
  // Test seam: log streams use this request time-out instead of the client's own (0: keep).
  virtual void SetLogTimeout(std::chrono::milliseconds timeout) { (void)timeout; }
};

}  // namespace tavrin::services

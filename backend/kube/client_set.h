#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "backend/kube/exec_stream.h"
#include "backend/kube/kube_error.h"
#include "backend/kube/log_stream.h"
#include "backend/kube/resource_kind.h"
#include "backend/kube/rest_config.h"

namespace tavrin::kube {

struct ListOptions {
  std::string label_selector;
  std::string field_selector;
};

// The API client of one cluster. Shared by many threads at once; keep-alive
// connections are pooled inside. Bodies come back decompressed and exactly as the
// server sent them; their capacity leaves at least 64 spare bytes after size() so
// simdjson can parse them in place.
class ClientSet {
 public:
  static Result<std::shared_ptr<ClientSet>> Create(const RestConfig& config);
  ~ClientSet();

  // ns "" lists across all namespaces (or a cluster-scoped kind).
  Result<std::string> List(const ResourceKind& kind, std::string_view ns, const ListOptions& opts = {});
  Result<std::string> Get(const ResourceKind& kind, std::string_view ns, std::string_view name);
  Result<std::string> Update(const ResourceKind& kind, std::string_view ns, std::string_view name,
                             std::string_view body);
  Result<void> Delete(const ResourceKind& kind, std::string_view ns, std::string_view name,
                      std::string_view propagation_policy);
  Result<std::unique_ptr<LogStream>> StreamLogs(std::string_view ns, std::string_view pod,
                                                const LogOptions& opts);
  Result<std::unique_ptr<ExecStream>> Exec(std::string_view ns, std::string_view pod,
                                           const ExecOptions& opts);

  const RestConfig& config() const;

 private:
  class Impl;
  explicit ClientSet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::kube

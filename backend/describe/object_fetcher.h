#pragma once
// The reads a description needs, kept apart from the formatting so the formatting stays
// pure and the reads can be replaced in tests.

#include <memory>
#include <string>
#include <string_view>

#include "backend/describe/json_access.h"
#include "backend/kube/client_set.h"
#include "backend/kube/kube_error.h"
#include "backend/kube/resource_kind.h"

namespace tavrin::describe {

class ObjectFetcher {
 public:
  virtual ~ObjectFetcher() = default;
  virtual kube::Result<json::value> Get(const kube::ResourceKind& kind, std::string_view ns,
                                        std::string_view name) = 0;
  // One request, no paging.
  virtual kube::Result<json::value> List(const kube::ResourceKind& kind, std::string_view ns,
                                         std::string_view labelSelector) = 0;

  // Reads over a client set.
  static std::shared_ptr<ObjectFetcher> OverClientSet(std::shared_ptr<kube::ClientSet> client);
};

// Parses a response body; a body that is not JSON is an error, not a crash.
kube::Result<json::value> ParseBody(const kube::Result<std::string>& body);

}  // namespace tavrin::describe

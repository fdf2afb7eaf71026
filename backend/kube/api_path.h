#pragma once
#include <string>
#include <string_view>

#include "backend/kube/resource_kind.h"

namespace tavrin::kube {

// Request targets of the Kubernetes REST API, escaped for the request line.
class ApiPath {
 public:
  // prefix: the server URL's own path ("" or e.g. "/k8s/clusters/c-1"), without a trailing '/'.
  // ns "" on a namespaced kind means all namespaces; name "" means the collection.
  static std::string Resource(std::string_view prefix, const ResourceKind& kind, std::string_view ns,
                              std::string_view name = {}, std::string_view subresource = {});

  // Appends "?k=v" or "&k=v" with the value percent-escaped.
  static void AddQuery(std::string& target, std::string_view key, std::string_view value);

  static std::string EscapeSegment(std::string_view s);
  static std::string EscapeQueryValue(std::string_view s);
};

}  // namespace tavrin::kube

#pragma once
// The envelope records of the cluster service, by role. They differ only in what "data"
// holds; each names the JSON text its "data" carries when the call fails.

#include <string_view>

namespace tavrin::types {

struct Response {  // DeletePod, DeleteIngress: "data" is always ""
  static constexpr std::string_view kFailureData = R"("")";
};
struct DescribeResponse {  // Describe*: "data" is the description text
  static constexpr std::string_view kFailureData = R"("")";
};
struct ClustersResponse {  // GetClusters: array of Cluster; never fails
  static constexpr std::string_view kFailureData = "[]";
};
struct NamespacesResponse {  // GetNamespaces: array of Namespace
  static constexpr std::string_view kFailureData = "[]";
};
struct PodsResponse {
  static constexpr std::string_view kFailureData = "[]";
};
struct ConfigMapsResponse {
  static constexpr std::string_view kFailureData = "[]";
};
struct DeploymentsResponse {
  static constexpr std::string_view kFailureData = "[]";
};
struct StatefulSetsResponse {
  static constexpr std::string_view kFailureData = "[]";
};
// The one list whose failure value is null: the page must not assume an array on failure.
struct IngressesResponse {
  static constexpr std::string_view kFailureData = "null";
};
// RestartDeployment / RestartStatefulSet: the updated object; an empty object on failure.
struct DeploymentResponse {
  static constexpr std::string_view kFailureData = "{}";
};
struct StatefulSetResponse {
  static constexpr std::string_view kFailureData = "{}";
};

}  // namespace tavrin::types

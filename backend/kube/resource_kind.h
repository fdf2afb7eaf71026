/*
 * Names the Kubernetes resource kinds the backend works with, each as group, version and plural,
 * plus whether it lives inside a namespace. All are compile-time constants that can be used
 * without any allocation.
 */
#pragma once
#include <string_view>

namespace tavrin::kube {

// Where a resource lives in the API: /api/v1/... for the core group, /apis/G/V/... otherwise.
struct ResourceKind {
  std::string_view group;    // "" for the core group
  std::string_view version;  // "v1", "v1beta1"
  std::string_view plural;   // "pods"
  // Of the constants below, only kNamespaces sets this false.
  bool namespaced = true;
};

inline constexpr ResourceKind kNamespaces{"", "v1", "namespaces", false};
inline constexpr ResourceKind kPods{"", "v1", "pods", true};
inline constexpr ResourceKind kConfigMaps{"", "v1", "configmaps", true};
inline constexpr ResourceKind kServices{"", "v1", "services", true};
inline constexpr ResourceKind kSecrets{"", "v1", "secrets", true};
inline constexpr ResourceKind kEvents{"", "v1", "events", true};
inline constexpr ResourceKind kDeployments{"apps", "v1", "deployments", true};
inline constexpr ResourceKind kReplicaSets{"apps", "v1", "replicasets", true};
inline constexpr ResourceKind kStatefulSets{"apps", "v1", "statefulsets", true};
inline constexpr ResourceKind kIngresses{"networking.k8s.io", "v1", "ingresses", true};
// The same plural in an older API version; it shares group and plural with kIngresses and differs
// only in version.
inline constexpr ResourceKind kIngressesV1beta1{"networking.k8s.io", "v1beta1", "ingresses", true};
inline constexpr ResourceKind kEndpointSlices{"discovery.k8s.io", "v1", "endpointslices", true};

}  // namespace tavrin::kube

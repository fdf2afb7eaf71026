#pragma once
// Pure formatters: API object(s) in, description text out. No I/O; everything a kind
// needs from related objects is handed in already read.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "backend/describe/json_access.h"
#include "backend/kube/kube_error.h"

namespace tavrin::describe {

std::string ConfigMapText(const json::value& configMap);
// now: seconds since the epoch, for the age of a pod being deleted.
std::string PodText(const json::value& pod, std::int64_t now);
// replicaSets: the replica sets of the namespace matching the deployment's selector, or
// nullptr when they could not be listed (the replica set lines are then left out).
std::string DeploymentText(const json::value& deployment, const json::value* replicaSets);
// pods: the pods of the namespace matching the stateful set's selector.
std::string StatefulSetText(const json::value& statefulSet, const json::value& pods);

// What was read behind one ingress service backend.
struct ServiceBackendReads {
  kube::Result<json::value> endpointSlices = kube::MakeError("not read");
  kube::Result<json::value> service = kube::MakeError("not read");
};
// ingress in networking.k8s.io/v1 form (see IngressV1beta1ToV1); backends keyed by
// service name.
std::string IngressText(const json::value& ingress,
                        const std::map<std::string, ServiceBackendReads>& backends);
// Names of the services an ingress's backends refer to.
std::vector<std::string> IngressServiceNames(const json::value& ingress);
// Rewrites a networking.k8s.io/v1beta1 ingress into the v1 outline.
json::value IngressV1beta1ToV1(const json::value& ingress);

}  // namespace tavrin::describe

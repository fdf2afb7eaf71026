/*
 * Builds, once, a fixed list of the core, apps, networking, discovery and events resources the
 * simulator serves, and looks entries up in it by group, version and plural, by plural alone, or
 * by kind. Each lookup scans in the order build adds entries and returns the first match. The
 * returned pointers stay valid for the program's life because the list is a function-local static.
 */
#include "tools/kube-sim/resource_table.h"

namespace tavrin::sim {
namespace {

// Every resource gets this same full verb list.
std::vector<std::string> rw() {
  return {"create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"};
}

std::vector<ResourceInfo> build() {
  std::vector<ResourceInfo> r;
  auto add = [&](std::string g, std::string v, std::string plural, std::string singular,
                 std::string kind, bool ns, std::vector<std::string> shorts) {
    r.push_back({std::move(g), std::move(v), std::move(plural), std::move(singular),
                 std::move(kind), ns, std::move(shorts), rw()});
  };
  add("", "v1", "namespaces", "namespace", "Namespace", false, {"ns"});
  add("", "v1", "pods", "pod", "Pod", true, {"po"});
  add("", "v1", "configmaps", "configmap", "ConfigMap", true, {"cm"});
  add("", "v1", "secrets", "secret", "Secret", true, {});
  add("", "v1", "services", "service", "Service", true, {"svc"});
  add("", "v1", "endpoints", "endpoints", "Endpoints", true, {"ep"});
  add("", "v1", "events", "event", "Event", true, {"ev"});
  add("", "v1", "nodes", "node", "Node", false, {"no"});
  add("", "v1", "persistentvolumeclaims", "persistentvolumeclaim", "PersistentVolumeClaim", true,
      {"pvc"});
  add("", "v1", "serviceaccounts", "serviceaccount", "ServiceAccount", true, {"sa"});
  add("apps", "v1", "deployments", "deployment", "Deployment", true, {"deploy"});
  add("apps", "v1", "replicasets", "replicaset", "ReplicaSet", true, {"rs"});
  add("apps", "v1", "statefulsets", "statefulset", "StatefulSet", true, {"sts"});
  add("apps", "v1", "controllerrevisions", "controllerrevision", "ControllerRevision", true, {});
  add("networking.k8s.io", "v1", "ingresses", "ingress", "Ingress", true, {"ing"});
  add("networking.k8s.io", "v1", "ingressclasses", "ingressclass", "IngressClass", false, {});
  add("discovery.k8s.io", "v1", "endpointslices", "endpointslice", "EndpointSlice", true, {});
  // events appears in both the core and events.k8s.io groups; the core entry comes first, so
  // ByPlural("events") and ByKind("Event") return it, and only Find reaches this one.
  add("events.k8s.io", "v1", "events", "event", "Event", true, {"ev"});
  return r;
}

}  // namespace

const std::vector<ResourceInfo>& ResourceTable::All() {
  // Built on the first call; C++ initializes a function-local static once, even with concurrent
  // callers.
  static const std::vector<ResourceInfo> all = build();
  return all;
}

const ResourceInfo* ResourceTable::Find(std::string_view group, std::string_view version,
                                        std::string_view plural) {
  for (const auto& r : All())
    if (r.group == group && r.version == version && r.plural == plural) return &r;
  return nullptr;
}

const ResourceInfo* ResourceTable::ByPlural(std::string_view plural) {
  for (const auto& r : All())
    if (r.plural == plural) return &r;
  return nullptr;
}

const ResourceInfo* ResourceTable::ByKind(std::string_view kind) {
  for (const auto& r : All())
    if (r.kind == kind) return &r;
  return nullptr;
}

}  // namespace tavrin::sim

/*
 * Maps an API group and kind to a Describer that reads the object, and any related objects,
 * through a shared ObjectFetcher, then hands the JSON to the matching text builder. kDescribers is
 * the only registry. find scans it for an exact, case-sensitive group and kind match.
 * DescriberOver builds the describer over the fetcher with the entry's factory, and HasDescriber
 * asks the same question without building one. Every describer fails when its main object cannot
 * be read, but each kind treats a failed read of related objects in its own way.
 */
#include "backend/describe/kind_describers.h"

#include <chrono>
#include <functional>

#include "backend/describe/object_text.h"
#include "backend/describe/text_format.h"

namespace tavrin::describe {
namespace {

using Fetcher = std::shared_ptr<ObjectFetcher>;

class ConfigMapDescriber : public Describer {
 public:
  explicit ConfigMapDescriber(Fetcher f) : f_(std::move(f)) {}
  kube::Result<std::string> Describe(std::string_view ns, std::string_view name) override {
    auto cm = f_->Get(kube::kConfigMaps, ns, name);
    if (!cm) return cm.error();
    return ConfigMapText(*cm);
  }

 private:
  Fetcher f_;
};

class PodDescriber : public Describer {
 public:
  explicit PodDescriber(Fetcher f) : f_(std::move(f)) {}
  kube::Result<std::string> Describe(std::string_view ns, std::string_view name) override {
    auto pod = f_->Get(kube::kPods, ns, name);
    if (!pod) return pod.error();
    // The wall clock is read once here, in whole seconds since the epoch, and handed to PodText
    // together with the pod.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
    return PodText(*pod, now);
  }

 private:
  Fetcher f_;
};

class DeploymentDescriber : public Describer {
 public:
  explicit DeploymentDescriber(Fetcher f) : f_(std::move(f)) {}
  kube::Result<std::string> Describe(std::string_view ns, std::string_view name) override {
    auto d = f_->Get(kube::kDeployments, ns, name);
    if (!d) return d.error();
    // A failed list only leaves the replica set lines out.
    auto rs = f_->List(kube::kReplicaSets, ns, SelectorString(At(*d, {"spec", "selector"})));
    return DeploymentText(*d, rs ? &*rs : nullptr);
  }

 private:
  Fetcher f_;
};

class StatefulSetDescriber : public Describer {
 public:
  explicit StatefulSetDescriber(Fetcher f) : f_(std::move(f)) {}
  kube::Result<std::string> Describe(std::string_view ns, std::string_view name) override {
    auto s = f_->Get(kube::kStatefulSets, ns, name);
    if (!s) return s.error();
    auto pods = f_->List(kube::kPods, ns, SelectorString(At(*s, {"spec", "selector"})));
    // Unlike a deployment's replica sets, a failed pod list fails the whole describe.
    if (!pods) return pods.error();
    return StatefulSetText(*s, *pods);
  }

 private:
  Fetcher f_;
};

class IngressDescriber : public Describer {
 public:
  explicit IngressDescriber(Fetcher f) : f_(std::move(f)) {}
  kube::Result<std::string> Describe(std::string_view ns, std::string_view name) override {
    json::value ing;
    // Tries v1 first and retries at v1beta1 on any error, not only not-found. If both reads fail,
    // the v1beta1 error is the one returned.
    if (auto v1 = f_->Get(kube::kIngresses, ns, name)) {
      ing = std::move(*v1);
    } else {
      auto beta = f_->Get(kube::kIngressesV1beta1, ns, name);
      if (!beta) return beta.error();
      // The v1beta1 object is passed through IngressV1beta1ToV1 before anything reads it, so the
      // code below sees one form either way.
      ing = IngressV1beta1ToV1(*beta);
    }
    std::map<std::string, ServiceBackendReads> reads;
    for (const std::string& svc : IngressServiceNames(ing)) {
      ServiceBackendReads r;
      // Slices are found by the service-name label. The Service itself is read only if that list
      // succeeded, so after a failed slice list the service stays unset and the slice error is
      // what the text shows.
      r.endpointSlices = f_->List(kube::kEndpointSlices, ns, "kubernetes.io/service-name=" + svc);
      if (r.endpointSlices) r.service = f_->Get(kube::kServices, ns, svc);
      // emplace leaves an existing entry in place if a service name repeats.
      reads.emplace(svc, std::move(r));
    }
    return IngressText(ing, reads);
  }

 private:
  Fetcher f_;
};

struct Entry {
  std::string_view group;
  std::string_view kind;
  // The factory takes the fetcher; a plain function pointer keeps the table constexpr.
  std::unique_ptr<Describer> (*make)(Fetcher);
};

template <class D>
std::unique_ptr<Describer> make(Fetcher f) {
  return std::make_unique<D>(std::move(f));
}

constexpr Entry kDescribers[] = {
    {"", "ConfigMap", &make<ConfigMapDescriber>},
    {"", "Pod", &make<PodDescriber>},
    {"apps", "Deployment", &make<DeploymentDescriber>},
    {"apps", "StatefulSet", &make<StatefulSetDescriber>},
    {"networking.k8s.io", "Ingress", &make<IngressDescriber>},
};

const Entry* find(std::string_view group, std::string_view kind) {
  for (const Entry& e : kDescribers) {
    if (e.group == group && e.kind == kind) return &e;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Describer> DescriberOver(std::string_view group, std::string_view kind, Fetcher fetcher) {
  const Entry* e = find(group, kind);
  // An unknown kind and a null fetcher both give nullptr, so callers need only one check.
  if (e == nullptr || fetcher == nullptr) return nullptr;
  return e->make(std::move(fetcher));
}

bool HasDescriber(std::string_view group, std::string_view kind) { return find(group, kind) != nullptr; }

}  // namespace tavrin::describe

/*
 * Simulates the cluster's controllers on top of ObjectStore. A write to a deployment or stateful
 * set leads to reconciliation, which creates replica sets and pods whose status is made up to look
 * already running. Delete removes objects and cascades to owned ones. Pods with a grace period are
 * only marked with a deletionTimestamp and queued in pending_. The ticker thread calls Tick every
 * 50 ms to remove queued pods that are due and to refresh their owners. Delete, the Reconcile
 * methods and Tick each lock mu_, and they call into one another while holding it.
 */
#include "tools/kube-sim/cluster_controller.h"

#include "tools/kube-sim/json_util.h"
#include "tools/kube-sim/resource_table.h"

namespace tavrin::sim {
namespace json = boost::json;
using J = JsonUtil;
namespace {

// Current wall-clock time in the format that J::Rfc3339 produces.
std::string now3339() { return J::Rfc3339(std::chrono::system_clock::now()); }

// Takes name and uid from the owner's metadata. ownedBy later matches on the uid alone.
json::object ownerRef(const std::string& api_version, const std::string& kind,
                      const json::object& owner) {
  return {{"apiVersion", api_version},
          {"kind", kind},
          {"name", J::Str(owner, {"metadata", "name"})},
          {"uid", J::Str(owner, {"metadata", "uid"})},
          {"controller", true},
          {"blockOwnerDeletion", true}};
}

// Returns false when ownerReferences is missing or not an array. Otherwise it is true if any entry
// carries the uid.
bool ownedBy(const json::object& obj, const std::string& uid) {
  const json::value* refs = J::At(obj, {"metadata", "ownerReferences"});
  if (!refs || !refs->is_array()) return false;
  for (const auto& r : refs->as_array())
    if (J::Str(r, {"uid"}) == uid) return true;
  return false;
}

// A pod counts as terminating as soon as metadata.deletionTimestamp exists, whatever its value.
bool terminating(const json::object& obj) {
  return J::At(obj, {"metadata", "deletionTimestamp"}) != nullptr;
}

// Builds a FieldsV1 tree. Each key k becomes "f:k" and nested objects recurse, while scalars
// become empty objects. In arrays, only objects that have a name are kept, each as a
// "k:{"name":…}" entry with a "." marker. For example {"containers":[{"name":"app","image":"x"}]}
// becomes {"f:containers":{"k:{\"name\":\"app\"}":{"f:name":{},"f:image":{},".":{}}}}.
json::value fieldsOf(const json::value& v) {
  json::object out;
  if (v.is_object()) {
    for (const auto& [k, sub] : v.as_object()) {
      if (sub.is_array()) {
        json::object items;
        for (const auto& e : sub.as_array()) {
          if (e.is_object() && e.as_object().contains("name")) {
            // The name is serialized as JSON, so a string name keeps its quotes inside the key.
            std::string key = "k:{\"name\":" + json::serialize(e.as_object().at("name")) + "}";
            json::object inner = fieldsOf(e).as_object();
            inner["."] = json::object();
            items[key] = std::move(inner);
          }
        }
        out["f:" + std::string(k)] = std::move(items);
      } else {
        out["f:" + std::string(k)] = fieldsOf(sub);
      }
    }
  }
  return out;
}

}  // namespace

ClusterController::ClusterController(ObjectStore& store, std::chrono::milliseconds grace)
    : store_(store), grace_(grace) {}

// Setting stop_ makes the loop end after its current sleep and Tick, and join waits for that.
ClusterController::~ClusterController() {
  stop_ = true;
  if (ticker_.joinable()) ticker_.join();
}

// Call this at most once. Assigning to a std::thread that is still joinable terminates the
// program.
void ClusterController::StartTicker() {
  ticker_ = std::thread([this] {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      try {
        Tick();
      } catch (const std::exception&) {
        // An object a test stored in an odd shape must not take the simulator down.
      }
    }
  });
}

// Appends one Update entry. Its time is the object's creationTimestamp, not the current time. For
// the status subresource only status is tracked; otherwise labels, annotations, ownerReferences
// and spec are tracked. apiVersion falls back to "v1", which is why callers set apiVersion just
// before this call and erase it afterwards.
void ClusterController::AddManagedFields(json::object& obj, const std::string& manager,
                                         const std::string& subresource) {
  json::object entry{{"manager", manager},
                     {"operation", "Update"},
                     {"apiVersion", obj.contains("apiVersion") ? obj["apiVersion"] : "v1"},
                     {"time", J::Str(obj, {"metadata", "creationTimestamp"})},
                     {"fieldsType", "FieldsV1"}};
  json::object src;
  if (subresource == "status") {
    if (obj.contains("status")) src["status"] = obj["status"];
    entry["subresource"] = "status";
  } else {
    json::object md;
    if (auto* l = J::At(obj, {"metadata", "labels"})) md["labels"] = *l;
    if (auto* a = J::At(obj, {"metadata", "annotations"})) md["annotations"] = *a;
    if (auto* o = J::At(obj, {"metadata", "ownerReferences"})) md["ownerReferences"] = *o;
    src["metadata"] = md;
    if (obj.contains("spec")) src["spec"] = obj["spec"];
  }
  entry["fieldsV1"] = fieldsOf(src);
  auto& md = J::Obj(obj, {"metadata"});
  // Replaces managedFields with an empty array when it is missing or of another type.
  if (!md["managedFields"].is_array()) md["managedFields"] = json::array();
  md["managedFields"].as_array().push_back(std::move(entry));
}

// Depends only on the parity of the name's hash, so a given pod name always lands on the same
// node.
std::string ClusterController::nodeFor(const std::string& name) const {
  return (J::Fnv(name) % 2 == 0) ? "node-1" : "node-2";
}

namespace {

// Defaults the API server fills into probes; kubectl's describe relies on them being there.
void defaultProbes(json::object& spec) {
  // Fills only the keys that are absent, in both container lists, and leaves probes that are not
  // objects alone.
  for (const char* list : {"containers", "initContainers"}) {
    auto* cs = spec.if_contains(list);
    if (!cs || !cs->is_array()) continue;
    for (auto& c : cs->as_array()) {
      if (!c.is_object()) continue;
      for (const char* kind : {"livenessProbe", "readinessProbe", "startupProbe"}) {
        auto* p = c.as_object().if_contains(kind);
        if (!p || !p->is_object()) continue;
        auto& probe = p->as_object();
        if (!probe.contains("timeoutSeconds")) probe["timeoutSeconds"] = 1;
        if (!probe.contains("periodSeconds")) probe["periodSeconds"] = 10;
        if (!probe.contains("successThreshold")) probe["successThreshold"] = 1;
        if (!probe.contains("failureThreshold")) probe["failureThreshold"] = 3;
        if (auto* g = probe.if_contains("grpc"); g && g->is_object() && !g->as_object().contains("service"))
          g->as_object()["service"] = "";
        if (auto* h = probe.if_contains("httpGet"); h && h->is_object() && !h->as_object().contains("scheme"))
          h->as_object()["scheme"] = "HTTP";
      }
    }
  }
}

}  // namespace

// Replaces status as a whole with values derived from names, so repeated calls give the same
// result. The node comes from nodeFor unless spec.nodeName is already set. The pod IP is 10.244.<1
// or 2>.<2 + hash % 250>, so the last octet lies in 2..251. For example, hash % 250 = 17 on node-2
// gives 10.244.2.19.
void ClusterController::MakeRunning(json::object& pod) {
  defaultProbes(J::Obj(pod, {"spec"}));
  std::string name = J::Str(pod, {"metadata", "name"});
  std::string created = J::Str(pod, {"metadata", "creationTimestamp"});
  // All condition times and start times reuse this value, so they stay the same from one call to
  // the next.
  if (created.empty()) created = now3339();
  auto& spec = J::Obj(pod, {"spec"});
  if (J::Str(spec, {"nodeName"}).empty()) spec["nodeName"] = nodeFor(name);
  std::string node = J::Str(spec, {"nodeName"});
  // Any node other than node-1, including a nodeName a client chose, gets the .3 host address.
  std::string host_ip = node == "node-1" ? "172.18.0.2" : "172.18.0.3";
  uint64_t h = J::Fnv(name);
  std::string ip = "10.244." + std::to_string(node == "node-1" ? 1 : 2) + "." +
                   std::to_string(2 + h % 250);
  json::object status;
  status["phase"] = "Running";
  json::array conds;
  for (const char* t : {"PodReadyToStartContainers", "Initialized", "Ready", "ContainersReady",
                        "PodScheduled"})
    conds.push_back(json::object{{"type", t},
                                 {"status", "True"},
                                 {"lastProbeTime", nullptr},
                                 {"lastTransitionTime", created}});
  status["conditions"] = std::move(conds);
  status["hostIP"] = host_ip;
  status["hostIPs"] = json::array{json::object{{"ip", host_ip}}};
  status["podIP"] = ip;
  status["podIPs"] = json::array{json::object{{"ip", ip}}};
  status["startTime"] = created;
  auto containerStatus = [&](const json::value& c, bool init) {
    std::string cname = J::Str(c, {"name"});
    std::string image = J::Str(c, {"image"});
    // The ID and the digest are built from FNV hashes multiplied with wraparound in uint64, so the
    // same pod, container and image always give the same strings.
    uint64_t ch = J::Fnv(name + "/" + cname);
    char id[80];
    std::snprintf(id, sizeof id, "containerd://%016llx%016llx%016llx%016llx",
                  static_cast<unsigned long long>(ch), static_cast<unsigned long long>(ch * 31),
                  static_cast<unsigned long long>(ch * 17), static_cast<unsigned long long>(ch * 7));
    char digest[80];
    std::snprintf(digest, sizeof digest, "sha256:%016llx%016llx%016llx%016llx",
                  static_cast<unsigned long long>(J::Fnv(image)),
                  static_cast<unsigned long long>(J::Fnv(image) * 3),
                  static_cast<unsigned long long>(J::Fnv(image) * 5),
                  static_cast<unsigned long long>(J::Fnv(image) * 11));
    // Cut at the first colon. If the image has no colon, find returns npos and the whole image is
    // kept.
    std::string repo = image.substr(0, image.find(':'));
    // Init containers are reported as Completed and neither ready nor started. Regular containers
    // are reported as running and ready.
    json::object s{{"name", cname},
                   {"ready", !init},
                   {"restartCount", 0},
                   {"image", image},
                   {"imageID", repo + "@" + digest},
                   {"containerID", id},
                   {"started", !init}};
    if (init) {
      s["state"] = json::object{{"terminated", json::object{{"exitCode", 0},
                                                            {"reason", "Completed"},
                                                            {"startedAt", created},
                                                            {"finishedAt", created},
                                                            {"containerID", id}}}};
    } else {
      s["state"] = json::object{{"running", json::object{{"startedAt", created}}}};
    }
    s["lastState"] = json::object();
    return s;
  };
  json::array cs, ics;
  if (auto* c = J::At(spec, {"containers"}); c && c->is_array())
    for (const auto& x : c->as_array()) cs.push_back(containerStatus(x, false));
  if (auto* c = J::At(spec, {"initContainers"}); c && c->is_array())
    for (const auto& x : c->as_array()) ics.push_back(containerStatus(x, true));
  if (!ics.empty()) status["initContainerStatuses"] = std::move(ics);
  status["containerStatuses"] = std::move(cs);
  // QoS class as the kubelet works it out.
  bool any = false, guaranteed = true;
  if (auto* c = J::At(spec, {"containers"}); c && c->is_array()) {
    for (const auto& x : c->as_array()) {
      const json::value* lim = J::At(x, {"resources", "limits"});
      const json::value* req = J::At(x, {"resources", "requests"});
      if ((lim && lim->is_object() && !lim->as_object().empty()) ||
          (req && req->is_object() && !req->as_object().empty()))
        any = true;
      if (!lim || !lim->is_object() || !lim->as_object().contains("cpu") ||
          !lim->as_object().contains("memory"))
        guaranteed = false;
      else if (req && req->is_object() && *req != *lim)
        guaranteed = false;
    }
  }
  status["qosClass"] = !any ? "BestEffort" : guaranteed ? "Guaranteed" : "Burstable";
  pod["status"] = std::move(status);
}

// Copies the template's metadata and spec and sets the name and namespace. API defaults are filled
// only where absent, except serviceAccount, enableServiceLinks, preemptionPolicy and priority,
// which are always overwritten. The pod is then made Running and given one managedFields entry for
// the controller manager and one for the kubelet's status.
json::object ClusterController::PodFromTemplate(const json::object& tmpl, const std::string& ns,
                                                const std::string& name,
                                                const json::array& owners) {
  json::object pod;
  json::object md;
  if (auto* m = tmpl.if_contains("metadata"); m && m->is_object()) md = m->as_object();
  md["name"] = name;
  md["namespace"] = ns;
  // The uid includes counter_, so a pod recreated under the same name gets a new uid. counter_ is
  // advanced at the end of this method.
  md["uid"] = J::Uid(ns + "/pod/" + name + "/" + std::to_string(counter_));
  if (!md.contains("creationTimestamp") || md["creationTimestamp"].is_null())
    md["creationTimestamp"] = now3339();
  if (!owners.empty()) {
    md["ownerReferences"] = owners;
    std::string owner_name = J::Str(owners[0], {"name"});
    // generateName is set only when the first owner is a ReplicaSet.
    if (J::Str(owners[0], {"kind"}) == "ReplicaSet") md["generateName"] = owner_name + "-";
  }
  pod["metadata"] = std::move(md);
  json::object spec;
  if (auto* s = tmpl.if_contains("spec"); s && s->is_object()) spec = s->as_object();
  if (!spec.contains("restartPolicy")) spec["restartPolicy"] = "Always";
  if (!spec.contains("terminationGracePeriodSeconds")) spec["terminationGracePeriodSeconds"] = 30;
  if (!spec.contains("dnsPolicy")) spec["dnsPolicy"] = "ClusterFirst";
  if (!spec.contains("serviceAccountName")) spec["serviceAccountName"] = "default";
  spec["serviceAccount"] = spec["serviceAccountName"];
  if (!spec.contains("schedulerName")) spec["schedulerName"] = "default-scheduler";
  if (!spec.contains("securityContext")) spec["securityContext"] = json::object();
  spec["enableServiceLinks"] = true;
  spec["preemptionPolicy"] = "PreemptLowerPriority";
  spec["priority"] = 0;
  if (!spec.contains("tolerations"))
    spec["tolerations"] = json::array{
        json::object{{"key", "node.kubernetes.io/not-ready"},
                     {"operator", "Exists"},
                     {"effect", "NoExecute"},
                     {"tolerationSeconds", 300}},
        json::object{{"key", "node.kubernetes.io/unreachable"},
                     {"operator", "Exists"},
                     {"effect", "NoExecute"},
                     {"tolerationSeconds", 300}}};
  for (const char* list : {"containers", "initContainers"}) {
    if (auto* c = spec.if_contains(list); c && c->is_array()) {
      for (auto& x : c->as_array()) {
        // as_object throws if a container entry is not an object. The ticker's catch absorbs that
        // only when the call came from Tick.
        auto& co = x.as_object();
        if (!co.contains("terminationMessagePath"))
          co["terminationMessagePath"] = "/dev/termination-log";
        if (!co.contains("terminationMessagePolicy")) co["terminationMessagePolicy"] = "File";
        if (!co.contains("imagePullPolicy")) co["imagePullPolicy"] = "IfNotPresent";
        if (!co.contains("resources")) co["resources"] = json::object();
      }
    }
  }
  pod["spec"] = std::move(spec);
  // Present only so AddManagedFields records v1. It is erased again below.
  pod["apiVersion"] = "v1";
  MakeRunning(pod);
  AddManagedFields(pod, "kube-controller-manager");
  AddManagedFields(pod, "kubelet", "status");
  pod.erase("apiVersion");
  ++counter_;
  return pod;
}

// Drops the pod-template-hash label before hashing, so a template that already carries its hash
// gives the same value as one without it. The template is serialized, hashed with FNV and
// shortened by SafeSuffix to 10 characters.
std::string ClusterController::TemplateHash(const json::object& tmpl) {
  json::object copy = tmpl;
  if (auto* l = J::At(copy, {"metadata", "labels"}); l && l->is_object())
    J::Obj(copy, {"metadata", "labels"}).erase("pod-template-hash");
  return J::SafeSuffix(J::Fnv(json::serialize(copy)), 10);
}

// Counts the non-terminating pods of every replica set the deployment owns. A pod counts as
// updated if its replica set carries the current template hash, and as ready if its phase is
// Running. The status is written only if it differs from the stored one.
void ClusterController::updateDeploymentStatus(const std::string& ns, const std::string& name) {
  auto d = store_.Get("deployments.apps", ns, name);
  if (!d) return;
  std::string uid = J::Str(*d, {"metadata", "uid"});
  int64_t replicas = J::Int(*d, {"spec", "replicas"}, 1);
  int64_t total = 0, updated = 0, ready = 0;
  std::string hash = TemplateHash(J::At(*d, {"spec", "template"})->as_object());
  for (auto& rs : store_.ListObjects("replicasets.apps", ns)) {
    if (!ownedBy(rs, uid)) continue;
    std::string rs_uid = J::Str(rs, {"metadata", "uid"});
    bool current = J::Str(rs, {"metadata", "labels", "pod-template-hash"}) == hash;
    for (auto& p : store_.ListObjects("pods", ns)) {
      if (!ownedBy(p, rs_uid) || terminating(p)) continue;
      ++total;
      if (current) ++updated;
      if (J::Str(p, {"status", "phase"}) == "Running") ++ready;
    }
  }
  json::object& st = J::Obj(*d, {"status"});
  st["observedGeneration"] = J::Int(*d, {"metadata", "generation"}, 1);
  st["replicas"] = total;
  st["updatedReplicas"] = updated;
  st["readyReplicas"] = ready;
  st["availableReplicas"] = ready;
  // For example, 3 desired replicas with 1 ready gives unavailableReplicas 2. The field is dropped
  // when the difference is zero or less.
  if (replicas - ready > 0)
    st["unavailableReplicas"] = replicas - ready;
  else
    st.erase("unavailableReplicas");
  std::string created = J::Str(*d, {"metadata", "creationTimestamp"});
  // Condition times use creationTimestamp, so an unchanged deployment yields an identical status
  // and the comparison below skips the write.
  st["conditions"] = json::array{
      json::object{{"type", "Available"},
                   {"status", ready >= replicas ? "True" : "False"},
                   {"lastUpdateTime", created},
                   {"lastTransitionTime", created},
                   {"reason", ready >= replicas ? "MinimumReplicasAvailable"
                                                : "MinimumReplicasUnavailable"},
                   {"message", ready >= replicas ? "Deployment has minimum availability."
                                                 : "Deployment does not have minimum availability."}},
      json::object{{"type", "Progressing"},
                   {"status", "True"},
                   {"lastUpdateTime", created},
                   {"lastTransitionTime", created},
                   {"reason", "NewReplicaSetAvailable"},
                   {"message", "ReplicaSet \"" + name + "-" + hash + "\" has successfully progressed."}}};
  auto cur = store_.Get("deployments.apps", ns, name);
  // Compares against a fresh read, so the store is not written when nothing changed.
  if (cur && cur->contains("status") && json::value(cur->at("status")) == json::value(st)) return;
  store_.Put("deployments.apps", std::move(*d), false);
}

// The replica set name is the deployment name plus the template hash, for example "web" with hash
// h gives "web-h". Every other owned replica set is scaled to zero and its live pods are deleted.
// The current replica set is created if missing and then topped up with pods until the count of
// non-terminating pods reaches spec.replicas.
void ClusterController::ReconcileDeployment(const std::string& ns, const std::string& name) {
  std::lock_guard lk(mu_);
  auto d = store_.Get("deployments.apps", ns, name);
  if (!d || terminating(*d)) return;
  const json::value* tv = J::At(*d, {"spec", "template"});
  if (!tv || !tv->is_object()) return;
  json::object tmpl = tv->as_object();
  std::string hash = TemplateHash(tmpl);
  std::string uid = J::Str(*d, {"metadata", "uid"});
  int64_t replicas = J::Int(*d, {"spec", "replicas"}, 1);
  std::string rs_name = name + "-" + hash;
  // The hash was taken before this label was added. TemplateHash ignores the label anyway, so both
  // give the same value.
  J::Obj(tmpl, {"metadata", "labels"})["pod-template-hash"] = hash;
  auto rs = store_.Get("replicasets.apps", ns, rs_name);
  int64_t revision = 1;
  for (auto& other : store_.ListObjects("replicasets.apps", ns)) {
    if (!ownedBy(other, uid)) continue;
    std::string rev = J::Str(other, {"metadata", "annotations", "deployment.kubernetes.io/revision"});
    // The new revision is one above the highest revision annotation among owned replica sets, and
    // at least 1. For example, revisions "1" and "2" give 3. The value is used only when a new
    // replica set is created.
    if (!rev.empty()) revision = std::max<int64_t>(revision, std::strtoll(rev.c_str(), nullptr, 10) + 1);
    // The current replica set still counts toward the revision but is not scaled down.
    if (J::Str(other, {"metadata", "name"}) == rs_name) continue;
    // Old replica set: scale to zero, its pods go.
    std::string other_uid = J::Str(other, {"metadata", "uid"});
    if (J::Int(other, {"spec", "replicas"}, 0) != 0) {
      J::Obj(other, {"spec"})["replicas"] = 0;
      auto& st = J::Obj(other, {"status"});
      st["replicas"] = 0;
      st.erase("readyReplicas");
      st.erase("availableReplicas");
      st.erase("fullyLabeledReplicas");
      store_.Put("replicasets.apps", std::move(other), false);
    }
    // Each pod goes through Delete, so it gets the graceful path and the owner follow-up.
    for (auto& p : store_.ListObjects("pods", ns))
      if (ownedBy(p, other_uid) && !terminating(p))
        Delete("pods", ns, J::Str(p, {"metadata", "name"}), std::nullopt, "Background");
  }
  if (!rs) {
    json::object r;
    json::object md{{"name", rs_name},
                    {"namespace", ns},
                    {"uid", J::Uid(ns + "/rs/" + rs_name)},
                    {"creationTimestamp", J::Str(*d, {"metadata", "creationTimestamp"}).empty()
                                              ? now3339()
                                              : J::Str(*d, {"metadata", "creationTimestamp"})},
                    {"generation", 1},
                    {"labels", J::Obj(tmpl, {"metadata", "labels"})},
                    {"annotations",
                     json::object{{"deployment.kubernetes.io/desired-replicas", std::to_string(replicas)},
                                  {"deployment.kubernetes.io/max-replicas", std::to_string(replicas + 1)},
                                  {"deployment.kubernetes.io/revision", std::to_string(revision)}}},
                    {"ownerReferences", json::array{ownerRef("apps/v1", "Deployment", *d)}}};
    // A replica set made for a changed template is new; the first one is as old as its owner.
    if (J::At(*d, {"status"})) md["creationTimestamp"] = now3339();
    r["metadata"] = std::move(md);
    // Copies the deployment's selector if there is one and adds the hash to matchLabels, so the
    // replica set selects only pods of this template.
    json::object sel = J::At(*d, {"spec", "selector"}) ? J::At(*d, {"spec", "selector"})->as_object()
                                                       : json::object();
    J::Obj(sel, {"matchLabels"})["pod-template-hash"] = hash;
    r["spec"] = json::object{{"replicas", replicas}, {"selector", sel}, {"template", tmpl}};
    // Set only to label the managedFields entry, and erased again right after.
    r["apiVersion"] = "apps/v1";
    AddManagedFields(r, "kube-controller-manager");
    r.erase("apiVersion");
    rs = std::move(r);
  }
  // Also resets replicas on an existing replica set, so scaling the deployment reaches it.
  J::Obj(*rs, {"spec"})["replicas"] = replicas;
  std::string rs_uid = J::Str(*rs, {"metadata", "uid"});
  json::array owners{ownerRef("apps/v1", "ReplicaSet", *rs)};
  int64_t have = 0;
  for (auto& p : store_.ListObjects("pods", ns))
    if (ownedBy(p, rs_uid) && !terminating(p)) ++have;
  // Terminating pods are not counted, so a pod in grace is replaced at once. Names are rs_name
  // plus a 5-character suffix derived from counter_, and a new suffix is drawn while the name is
  // taken.
  for (int64_t i = have; i < replicas; ++i) {
    std::string pod_name;
    do {
      pod_name = rs_name + "-" + J::SafeSuffix(J::Fnv(rs_name + "#" + std::to_string(counter_++)), 5);
    } while (store_.GetText("pods", ns, pod_name));
    json::object t = tmpl;
    // Pods take the replica set's creationTimestamp, so their status times match it.
    J::Obj(t, {"metadata"})["creationTimestamp"] = J::Str(rs->at("metadata"), {"creationTimestamp"});
    store_.Put("pods", PodFromTemplate(t, ns, pod_name, owners), true);
  }
  // Reports every replica ready immediately, since pods are created already Running. At zero
  // replicas the ready and available fields are dropped.
  auto& st = J::Obj(*rs, {"status"});
  st["replicas"] = replicas;
  st["fullyLabeledReplicas"] = replicas;
  st["readyReplicas"] = replicas;
  st["availableReplicas"] = replicas;
  st["observedGeneration"] = 1;
  if (replicas == 0) {
    st.erase("readyReplicas");
    st.erase("availableReplicas");
  }
  store_.Put("replicasets.apps", std::move(*rs), false);
  updateDeploymentStatus(ns, name);
}

// Pods are named name-0 up to name-(replicas-1), and the revision is the name plus a hash of the
// whole template. A live pod whose controller-revision-hash differs is deleted. Its slot is
// refilled only after Tick removes it and calls this method again. Each new pod gets a hostname,
// the service as subdomain, and its own volume claims.
void ClusterController::ReconcileStatefulSet(const std::string& ns, const std::string& name) {
  std::lock_guard lk(mu_);
  auto s = store_.Get("statefulsets.apps", ns, name);
  if (!s || terminating(*s)) return;
  const json::value* tv = J::At(*s, {"spec", "template"});
  if (!tv || !tv->is_object()) return;
  json::object tmpl = tv->as_object();
  std::string revision = name + "-" + J::SafeSuffix(J::Fnv(json::serialize(tmpl)), 10);
  int64_t replicas = J::Int(*s, {"spec", "replicas"}, 1);
  json::array owners{ownerRef("apps/v1", "StatefulSet", *s)};
  int64_t ready = 0;
  for (int64_t i = 0; i < replicas; ++i) {
    std::string pod_name = name + "-" + std::to_string(i);
    auto p = store_.Get("pods", ns, pod_name);
    if (p) {
      // A pod that is already terminating is neither deleted again nor counted as ready.
      if (!terminating(*p) &&
          J::Str(*p, {"metadata", "labels", "controller-revision-hash"}) != revision)
        Delete("pods", ns, pod_name, std::nullopt, "Background");
      else if (!terminating(*p))
        ++ready;
      continue;
    }
    json::object t = tmpl;
    auto& labels = J::Obj(t, {"metadata", "labels"});
    labels["controller-revision-hash"] = revision;
    labels["statefulset.kubernetes.io/pod-name"] = pod_name;
    labels["apps.kubernetes.io/pod-index"] = std::to_string(i);
    J::Obj(t, {"metadata"})["creationTimestamp"] = J::Str(*s, {"metadata", "creationTimestamp"});
    auto& spec = J::Obj(t, {"spec"});
    spec["hostname"] = pod_name;
    if (auto* svc = J::At(*s, {"spec", "serviceName"})) spec["subdomain"] = *svc;
    // Volume claim templates become per-pod claims.
    if (auto* vct = J::At(*s, {"spec", "volumeClaimTemplates"}); vct && vct->is_array()) {
      if (!spec["volumes"].is_array()) spec["volumes"] = json::array();
      for (const auto& c : vct->as_array()) {
        std::string claim = J::Str(c, {"metadata", "name"});
        spec["volumes"].as_array().push_back(json::object{
            {"name", claim},
            {"persistentVolumeClaim", json::object{{"claimName", claim + "-" + pod_name}}}});
      }
    }
    store_.Put("pods", PodFromTemplate(t, ns, pod_name, owners), true);
    ++ready;
  }
  auto& st = J::Obj(*s, {"status"});
  st["observedGeneration"] = J::Int(*s, {"metadata", "generation"}, 1);
  st["replicas"] = replicas;
  st["readyReplicas"] = ready;
  st["currentReplicas"] = ready;
  st["updatedReplicas"] = ready;
  st["availableReplicas"] = ready;
  st["currentRevision"] = revision;
  st["updateRevision"] = revision;
  st["collisionCount"] = 0;
  // Same skip-if-unchanged check as for deployments.
  auto cur = store_.Get("statefulsets.apps", ns, name);
  if (cur && cur->contains("status") && json::value(cur->at("status")) == json::value(st)) return;
  store_.Put("statefulsets.apps", std::move(*s), false);
}

// Searches only replica sets, pods and controller revisions in the owner's namespace. Each match
// goes through Delete, so pods get grace periods and the cascade continues down.
void ClusterController::deleteOwned(const std::string& owner_uid, const std::string& ns) {
  for (const char* res : {"replicasets.apps", "pods", "controllerrevisions.apps"}) {
    for (auto& o : store_.ListObjects(res, ns))
      if (ownedBy(o, owner_uid))
        Delete(res, ns, J::Str(o, {"metadata", "name"}), std::nullopt, "Background");
  }
}

// Returns nullopt if the object does not exist. Otherwise it returns the object as it was before
// removal, or a pod as stored with its deletionTimestamp. Pods never cascade here. Other resources
// are removed at once and cascade unless propagation is "Orphan".
std::optional<json::object> ClusterController::Delete(const std::string& resource,
                                                      const std::string& ns,
                                                      const std::string& name,
                                                      std::optional<int64_t> grace,
                                                      const std::string& propagation) {
  std::lock_guard lk(mu_);
  auto obj = store_.Get(resource, ns, name);
  if (!obj) return std::nullopt;
  std::string uid = J::Str(*obj, {"metadata", "uid"});
  if (resource == "pods") {
    // A second delete of a terminating pod returns it without resetting the timer or queueing it
    // again.
    if (terminating(*obj)) return obj;
    // An explicit grace wins, then the pod's terminationGracePeriodSeconds, then 30.
    int64_t secs = grace.value_or(J::Int(*obj, {"spec", "terminationGracePeriodSeconds"}, 30));
    std::string phase = J::Str(*obj, {"status", "phase"});
    // Pending pods count as finished, so they are removed without grace.
    bool finished = phase == "Succeeded" || phase == "Failed" || phase == "Pending";
    // The deletionTimestamp lies secs ahead, but removal is queued after the controller's grace_.
    // For example, secs 30 and grace_ 2 s give a timestamp 30 s ahead, and the pod is removed at
    // the first tick after 2 s.
    if (secs == 0 || finished || grace_.count() == 0) {
      store_.Remove(resource, ns, name);
    } else {
      auto& md = J::Obj(*obj, {"metadata"});
      md["deletionTimestamp"] =
          J::Rfc3339(std::chrono::system_clock::now() + std::chrono::seconds(secs));
      md["deletionGracePeriodSeconds"] = secs;
      store_.Put(resource, *obj, false);
      // Read again so the returned object matches what the store now holds.
      obj = store_.Get(resource, ns, name);
      pending_.push_back({std::chrono::steady_clock::now() + grace_, ns, name});
    }
    // A replica set replaces its pod at once; a stateful set once the old one is gone.
    if (auto* refs = J::At(*obj, {"metadata", "ownerReferences"}); refs && refs->is_array()) {
      for (const auto& r : refs->as_array()) {
        if (J::Str(r, {"kind"}) != "ReplicaSet") continue;
        std::string rs = J::Str(r, {"name"});
        for (auto& d : store_.ListObjects("deployments.apps", ns)) {
          std::string dn = J::Str(d, {"metadata", "name"});
          // If the pod's replica set is the deployment's current one, a full reconcile runs and
          // replaces the pod at once, because terminating pods are not counted. For an older
          // replica set, only the status is refreshed.
          if (rs.starts_with(dn + "-") && rs == dn + "-" + TemplateHash(J::At(d, {"spec", "template"})->as_object()))
            ReconcileDeployment(ns, dn);
          else if (rs.starts_with(dn + "-"))
            updateDeploymentStatus(ns, dn);
        }
      }
    }
    return obj;
  }
  store_.Remove(resource, ns, name);
  // Any value other than "Orphan", the empty string included, cascades to owned objects.
  if (propagation != "Orphan") deleteOwned(uid, ns);
  // Deleting a namespace removes every namespaced object in it directly through the store, with no
  // grace period and no cascade.
  if (resource == "namespaces") {
    for (const auto& r : ResourceTable::All()) {
      if (!r.namespaced) continue;
      for (auto& o : store_.ListObjects(r.qualified(), name))
        store_.Remove(r.qualified(), name, J::Str(o, {"metadata", "name"}));
    }
  }
  return obj;
}

// Only deployments and stateful sets are reconciled. Writes to any other resource do nothing here.
void ClusterController::AfterWrite(const std::string& resource, const std::string& ns,
                                   const std::string& name) {
  if (resource == "deployments.apps") ReconcileDeployment(ns, name);
  if (resource == "statefulsets.apps") ReconcileStatefulSet(ns, name);
}

// Due entries are moved out of pending_ before processing. A queued pod is skipped if it is gone
// or no longer terminating. A pod owned by a StatefulSet leads to that set being reconciled so the
// slot is refilled. A pod owned by a ReplicaSet leads to a status refresh of every deployment
// whose name plus "-" prefixes the replica set name.
void ClusterController::Tick() {
  std::lock_guard lk(mu_);
  auto now = std::chrono::steady_clock::now();
  std::vector<Pending> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->due <= now) {
      due.push_back(*it);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& p : due) {
    auto pod = store_.Get("pods", p.ns, p.name);
    if (!pod || !terminating(*pod)) continue;
    store_.Remove("pods", p.ns, p.name);
    if (auto* refs = J::At(*pod, {"metadata", "ownerReferences"}); refs && refs->is_array()) {
      for (const auto& r : refs->as_array()) {
        if (J::Str(r, {"kind"}) == "StatefulSet") ReconcileStatefulSet(p.ns, J::Str(r, {"name"}));
        if (J::Str(r, {"kind"}) == "ReplicaSet") {
          for (auto& d : store_.ListObjects("deployments.apps", p.ns)) {
            std::string dn = J::Str(d, {"metadata", "name"});
            if (J::Str(r, {"name"}).starts_with(dn + "-")) updateDeploymentStatus(p.ns, dn);
          }
        }
      }
    }
  }
}

}  // namespace tavrin::sim

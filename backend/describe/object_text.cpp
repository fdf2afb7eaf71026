/*
 * Builds plain-text descriptions of config maps, pods, deployments, stateful sets and ingresses
 * from JSON that has already been read. Each formatter reads fields through the At/Str/Int/Items
 * accessors on paths that may be missing. It writes label and value lines through a PrefixWriter
 * at fixed indent levels and returns the writer's text. Pod spec parts go to the shared writers of
 * pod_spec_text. Ingress output depends on reads the caller gathers: IngressServiceNames says
 * which services to read, the caller fills one ServiceBackendReads per name, and IngressText looks
 * them up. A v1beta1 ingress must first pass through IngressV1beta1ToV1.
 */
#include "backend/describe/object_text.h"

#include <algorithm>
#include <set>

#include "backend/describe/pod_spec_text.h"
#include "backend/describe/prefix_writer.h"
#include "backend/describe/text_format.h"

namespace tavrin::describe {
namespace {

// Short names for the writer's indent levels. Section headings go at L0 and their sub-lines nest
// at L1 and L2.
constexpr int L0 = PrefixWriter::kLevel0;
constexpr int L1 = PrefixWriter::kLevel1;
constexpr int L2 = PrefixWriter::kLevel2;

std::string num(std::int64_t v) { return std::to_string(v); }

// "Kind/name" of the owner marked as controller.
std::string controllerOf(const json::value& obj) {
  // The first owner reference with controller set wins and later ones are ignored. An object with
  // no such reference yields an empty string, which PodText takes as "write no Controlled By
  // line".
  for (const auto& ref : Items(At(obj, {"metadata", "ownerReferences"}))) {
    if (Bool(At(ref, {"controller"}))) return Str(At(ref, {"kind"})) + "/" + Str(At(ref, {"name"}));
  }
  return "";
}

// Does the same scan as controllerOf but returns the owner's uid. Replica sets and pods are
// matched to their controller by this identity, not by name. Returns an empty string when no
// reference is marked controller.
std::string controllerUid(const json::value& obj) {
  for (const auto& ref : Items(At(obj, {"metadata", "ownerReferences"}))) {
    if (Bool(At(ref, {"controller"}))) return Str(At(ref, {"uid"}));
  }
  return "";
}

// Estimates the decoded size from the count of base64 characters, without decoding. Padding and
// whitespace are skipped, and every 4 counted characters stand for 3 bytes. Example: an
// 8-character value ending in "==" counts 6 characters, and 6*3/4 = 4 bytes.
std::size_t decodedBase64Size(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if (c != '=' && c != '\n' && c != '\r' && c != ' ') ++n;
  }
  return n * 3 / 4;
}

// Drops members that are null or empty so that two templates compare the way the API's
// semantic equality does (nil and empty collections are equal).
json::value normalised(const json::value& v) {
  if (v.is_object()) {
    json::object out;
    for (const auto& kv : v.get_object()) {
      json::value n = normalised(kv.value());
      // Members are normalised before this check, so an object whose members were all empty is
      // itself dropped. False, 0 and "" are kept. Array elements are kept even when empty, so [{}]
      // still differs from [].
      if (n.is_null() || (n.is_object() && n.get_object().empty()) || (n.is_array() && n.get_array().empty())) {
        continue;
      }
      out[kv.key()] = std::move(n);
    }
    return out;
  }
  if (v.is_array()) {
    json::array out;
    for (const auto& e : v.get_array()) out.push_back(normalised(e));
    return out;
  }
  return v;
}

// Copies a pod template, using an empty object when tmpl is null. It then strips the
// pod-template-hash label and normalises the result. A deployment's template and a replica set's
// template therefore compare equal when they differ only in that label or in empty fields.
json::value templateWithoutHash(const json::value* tmpl) {
  json::value copy = tmpl ? *tmpl : json::value(json::object());
  if (copy.is_object()) {
    if (auto* meta = copy.get_object().if_contains("metadata"); meta && meta->is_object()) {
      if (auto* labels = meta->get_object().if_contains("labels"); labels && labels->is_object()) {
        labels->get_object().erase("pod-template-hash");
      }
    }
  }
  return normalised(copy);
}

std::string replicaSetList(const std::vector<const json::value*>& list) {
  std::vector<std::string> parts;
  for (const json::value* rs : list) {
    parts.push_back(Str(At(rs, {"metadata", "name"})) + " (" + num(Int(At(rs, {"status", "replicas"}))) + "/" +
                    num(Int(At(rs, {"spec", "replicas"}), 1)) + " replicas created)");
  }
  std::string s = Join(parts, ", ");
  return s.empty() ? "<none>" : s;
}

// A nonzero port number wins over the port name. A backend named web with port number 80 gives
// "web:80", and one with only the port name http gives "web:http".
std::string serviceBackendName(const json::value* svc) {
  std::int64_t number = Int(At(svc, {"port", "number"}));
  std::string port = number != 0 ? num(number) : Str(At(svc, {"port", "name"}));
  return Str(At(svc, {"name"})) + ":" + port;
}

// A host containing a colon is taken as IPv6 and bracketed. Example: "fd00::1" with port 80 gives
// "[fd00::1]:80".
std::string joinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// An endpoint counts unless it is explicitly marked not ready.
bool ready(const json::value& endpoint) {
  const json::value* r = At(endpoint, {"conditions", "ready"});
  // A missing conditions.ready counts as ready. Only a ready value that is present and false
  // excludes the endpoint.
  return !Present(r) || Bool(r);
}

// Lists ready endpoint addresses across all slices, using only the first address of each endpoint.
// A slice without ports contributes bare addresses. A slice with ports contributes host:port only
// for ports whose name equals portName, so an empty portName matches only unnamed ports.
std::string endpointsText(const json::value& slices, const std::string& portName) {
  const json::array& items = Items(At(slices, {"items"}));
  if (items.empty()) return "<none>";
  std::vector<std::string> list;
  constexpr std::size_t kMax = 3;
  std::size_t count = 0;
  // Every match is counted, but only the first kMax are kept. Example: five matches keep three,
  // and the text ends with " + 2 more...".
  auto add = [&](std::string s) {
    if (list.size() < kMax) list.push_back(std::move(s));
    ++count;
  };
  for (const auto& slice : items) {
    const json::array& ports = Items(At(slice, {"ports"}));
    if (ports.empty()) {
      for (const auto& ep : Items(At(slice, {"endpoints"}))) {
        if (!ready(ep) || Items(At(ep, {"addresses"})).empty()) continue;
        add(Str(&Items(At(ep, {"addresses"}))[0]));
      }
      continue;
    }
    for (const auto& port : ports) {
      if (Str(At(port, {"name"})) != portName) continue;
      for (const auto& ep : Items(At(slice, {"endpoints"}))) {
        if (!ready(ep) || Items(At(ep, {"addresses"})).empty()) continue;
        add(joinHostPort(Str(&Items(At(ep, {"addresses"}))[0]), num(Int(At(port, {"port"})))));
      }
    }
  }
  std::string s = Join(list, ",");
  if (count > kMax) s += " + " + num(static_cast<std::int64_t>(count - kMax)) + " more...";
  return s;
}

// A service backend renders as name:port followed by its endpoints in parentheses. If the
// service's reads are missing, or its endpoint slices or service failed to read, an error goes in
// the parentheses instead; the slices are checked first. A resource backend renders its group,
// kind and name. A backend with neither gives an empty string.
std::string backendText(const json::value* backend, const std::map<std::string, ServiceBackendReads>& reads) {
  if (const json::value* svc = At(backend, {"service"}); Present(svc)) {
    std::string sb = serviceBackendName(svc);
    auto it = reads.find(Str(At(svc, {"name"})));
    if (it == reads.end()) return sb + " (<error: not read>)";
    const ServiceBackendReads& r = it->second;
    if (!r.endpointSlices) return sb + " (<error: " + r.endpointSlices.error().message + ">)";
    if (!r.service) return sb + " (<error: " + r.service.error().message + ">)";
    // Works out which service port the backend targets, so its name can filter the slice ports. A
    // matching number or a matching name sets portName, and since the loop never stops early, the
    // last matching port wins. With no match, portName stays empty.
    std::string portName;
    std::int64_t number = Int(At(svc, {"port", "number"}));
    std::string wanted = Str(At(svc, {"port", "name"}));
    for (const auto& sp : Items(At(*r.service, {"spec", "ports"}))) {
      if (number != 0 && number == Int(At(sp, {"port"}))) {
        portName = Str(At(sp, {"name"}));
      } else if (!wanted.empty() && wanted == Str(At(sp, {"name"}))) {
        portName = Str(At(sp, {"name"}));
      }
    }
    return sb + " (" + endpointsText(*r.endpointSlices, portName) + ")";
  }
  if (const json::value* res = At(backend, {"resource"}); Present(res)) {
    const json::value* group = At(res, {"apiGroup"});
    return "APIGroup: " + (Present(group) ? Str(group) : std::string("<none>")) + ", Kind: " +
           Str(At(res, {"kind"})) + ", Name: " + Str(At(res, {"name"}));
  }
  return "";
}

}  // namespace

// Data values print verbatim under a "----" rule, each followed by a blank line, in the order the
// object holds them. Binary values are never printed, only their estimated decoded size. Both
// section headers are written even when their sections are empty.
std::string ConfigMapText(const json::value& cm) {
  PrefixWriter w;
  w.Write(L0, "Name:\t" + Str(At(cm, {"metadata", "name"})) + "\n");
  w.Write(L0, "Namespace:\t" + Str(At(cm, {"metadata", "namespace"})) + "\n");
  WriteLabels(w, "", "Labels", At(cm, {"metadata", "labels"}));
  WriteAnnotations(w, "Annotations", At(cm, {"metadata", "annotations"}));
  w.Write(L0, "\nData\n====\n");
  if (const json::value* data = At(cm, {"data"}); data && data->is_object()) {
    for (const auto& kv : data->get_object()) {
      w.Write(L0, std::string(kv.key()) + ":\n----\n");
      w.Write(L0, Str(&kv.value()) + "\n");
      w.Write(L0, "\n");
    }
  }
  w.Write(L0, "\nBinaryData\n====\n");
  if (const json::value* data = At(cm, {"binaryData"}); data && data->is_object()) {
    for (const auto& kv : data->get_object()) {
      w.Write(L0, std::string(kv.key()) + ": " +
                      num(static_cast<std::int64_t>(decodedBase64Size(Str(&kv.value())))) + " bytes\n");
    }
  }
  w.Write(L0, "\n");
  return w.Text();
}

// Writes sections in a fixed order: identity, status, networking, controller, resources,
// containers, readiness gates and conditions, volumes, then QoS and scheduling. now is used only
// for the Terminating duration.
std::string PodText(const json::value& pod, std::int64_t now) {
  PrefixWriter w;
  const json::value* meta = At(pod, {"metadata"});
  const json::value* spec = At(pod, {"spec"});
  const json::value* status = At(pod, {"status"});
  w.Write(L0, "Name:\t" + Str(At(meta, {"name"})) + "\n");
  w.Write(L0, "Namespace:\t" + Str(At(meta, {"namespace"})) + "\n");
  if (auto p = OptInt(At(spec, {"priority"}))) w.Write(L0, "Priority:\t" + num(*p) + "\n");
  if (auto s = Str(At(spec, {"priorityClassName"})); !s.empty()) w.Write(L0, "Priority Class Name:\t" + s + "\n");
  if (auto s = Str(At(spec, {"runtimeClassName"})); !s.empty()) w.Write(L0, "Runtime Class Name:\t" + s + "\n");
  if (auto s = Str(At(spec, {"serviceAccountName"})); !s.empty()) w.Write(L0, "Service Account:\t" + s + "\n");
  std::string node = Str(At(spec, {"nodeName"}));
  w.Write(L0, "Node:\t" + (node.empty() ? std::string("<none>") : node + "/" + Str(At(status, {"hostIP"}))) + "\n");
  if (Present(At(status, {"startTime"}))) w.Write(L0, "Start Time:\t" + FormatTime(At(status, {"startTime"})) + "\n");
  WriteLabels(w, "", "Labels", At(meta, {"labels"}));
  WriteAnnotations(w, "Annotations", At(meta, {"annotations"}));
  std::string phase = Str(At(status, {"phase"}));
  // A deletion timestamp shows as Terminating only while the pod has not finished; Failed and
  // Succeeded pods keep their phase. The duration is now minus the deletion time. A timestamp that
  // does not parse prints <unknown>.
  if (Present(At(meta, {"deletionTimestamp"})) && phase != "Failed" && phase != "Succeeded") {
    auto deleted = ParseTime(Str(At(meta, {"deletionTimestamp"})));
    w.Write(L0, "Status:\tTerminating (lasts " + (deleted ? HumanDuration(now - *deleted) : "<unknown>") + ")\n");
    w.Write(L0, "Termination Grace Period:\t" + num(Int(At(meta, {"deletionGracePeriodSeconds"}))) + "s\n");
  } else {
    w.Write(L0, "Status:\t" + phase + "\n");
  }
  if (auto s = Str(At(status, {"reason"})); !s.empty()) w.Write(L0, "Reason:\t" + s + "\n");
  if (auto s = Str(At(status, {"message"})); !s.empty()) w.Write(L0, "Message:\t" + s + "\n");
  if (const json::value* p = At(spec, {"securityContext", "seccompProfile"}); Present(p)) {
    std::string type = Str(At(p, {"type"}));
    w.Write(L0, "SeccompProfile:\t" + type + "\n");
    if (type == "Localhost") w.Write(L0, "LocalhostProfile:\t" + Str(At(p, {"localhostProfile"})) + "\n");
  }
  w.Write(L0, "IP:\t" + Str(At(status, {"podIP"})) + "\n");
  const json::array& ips = Items(At(status, {"podIPs"}));
  if (ips.empty()) {
    w.Write(L0, "IPs:\t<none>\n");
  } else {
    w.Write(L0, "IPs:\n");
    for (const auto& ip : ips) w.Write(L1, "IP:\t" + Str(At(ip, {"ip"})) + "\n");
  }
  if (auto c = controllerOf(pod); !c.empty()) w.Write(L0, "Controlled By:\t" + c + "\n");
  if (auto s = Str(At(status, {"nominatedNodeName"})); !s.empty()) w.Write(L0, "NominatedNodeName:\t" + s + "\n");
  if (const json::value* r = At(spec, {"resources"}); Present(r)) {
    w.Write(L0, "Resources:\n");
    WriteResources(w, r, L1);
  }
  if (!Items(At(spec, {"initContainers"})).empty()) {
    WriteContainers(w, "Init Containers", At(spec, {"initContainers"}), At(status, {"initContainerStatuses"}), &pod, "");
  }
  WriteContainers(w, "Containers", At(spec, {"containers"}), At(status, {"containerStatuses"}), &pod, "");
  if (!Items(At(spec, {"ephemeralContainers"})).empty()) {
    WriteContainers(w, "Ephemeral Containers", At(spec, {"ephemeralContainers"}),
                    At(status, {"ephemeralContainerStatuses"}), &pod, "");
  }
  const json::array& conditions = Items(At(status, {"conditions"}));
  if (const json::array& gates = Items(At(spec, {"readinessGates"})); !gates.empty()) {
    w.Write(L0, "Readiness Gates:\n  Type\tStatus\n");
    for (const auto& g : gates) {
      std::string type = Str(At(g, {"conditionType"}));
      std::string st = "<none>";
      for (const auto& c : conditions) {
        if (Str(At(c, {"type"})) == type) {
          st = Str(At(c, {"status"}));
          break;
        }
      }
      w.Write(L1, type + " \t" + st + " \n");
    }
  }
  if (!conditions.empty()) {
    w.Write(L0, "Conditions:\n  Type\tStatus\n");
    for (const auto& c : conditions) {
      w.Write(L1, Str(At(c, {"type"})) + " \t" + Str(At(c, {"status"})) + " \n");
    }
  }
  WriteVolumes(w, At(spec, {"volumes"}), "");
  std::string qos = Str(At(status, {"qosClass"}));
  // The qosClass from status is preferred; it is computed from the spec only when status lacks it.
  if (qos.empty()) qos = ComputeQosClass(spec);
  w.Write(L0, "QoS Class:\t" + qos + "\n");
  WriteLabels(w, "", "Node-Selectors", At(spec, {"nodeSelector"}));
  WriteTolerations(w, "Tolerations", At(spec, {"tolerations"}));
  WriteTopologySpreadConstraints(w, "", At(spec, {"topologySpreadConstraints"}));
  return w.Text();
}

std::string DeploymentText(const json::value& d, const json::value* replicaSets) {
  PrefixWriter w;
  const json::value* meta = At(d, {"metadata"});
  const json::value* spec = At(d, {"spec"});
  const json::value* status = At(d, {"status"});
  w.Write(L0, "Name:\t" + Str(At(meta, {"name"})) + "\n");
  w.Write(L0, "Namespace:\t" + Str(At(meta, {"namespace"})) + "\n");
  w.Write(L0, "CreationTimestamp:\t" + FormatTime(At(meta, {"creationTimestamp"})) + "\n");
  WriteLabels(w, "", "Labels", At(meta, {"labels"}));
  WriteAnnotations(w, "Annotations", At(meta, {"annotations"}));
  w.Write(L0, "Selector:\t" + SelectorString(At(spec, {"selector"})) + "\n");
  // Desired is spec.replicas read with a fallback of 1. The updated, total, available and
  // unavailable counts come from status.
  w.Write(L0, "Replicas:\t" + num(Int(At(spec, {"replicas"}), 1)) + " desired | " +
                  num(Int(At(status, {"updatedReplicas"}))) + " updated | " + num(Int(At(status, {"replicas"}))) +
                  " total | " + num(Int(At(status, {"availableReplicas"}))) + " available | " +
                  num(Int(At(status, {"unavailableReplicas"}))) + " unavailable\n");
  w.Write(L0, "StrategyType:\t" + Str(At(spec, {"strategy", "type"})) + "\n");
  w.Write(L0, "MinReadySeconds:\t" + num(Int(At(spec, {"minReadySeconds"}))) + "\n");
  // The rolling update line is written only when spec.strategy.rollingUpdate is present. A
  // Recreate strategy without it shows only StrategyType.
  if (const json::value* ru = At(spec, {"strategy", "rollingUpdate"}); Present(ru)) {
    w.Write(L0, "RollingUpdateStrategy:\t" + IntOrString(At(ru, {"maxUnavailable"})) + " max unavailable, " +
                    IntOrString(At(ru, {"maxSurge"})) + " max surge\n");
  }
  WritePodTemplate(w, At(spec, {"template"}));
  if (const json::array& conditions = Items(At(status, {"conditions"})); !conditions.empty()) {
    w.Write(L0, "Conditions:\n  Type\tStatus\tReason\n");
    w.Write(L1, "----\t------\t------\n");
    for (const auto& c : conditions) {
      w.Write(L1, Str(At(c, {"type"})) + " \t" + Str(At(c, {"status"})) + "\t" + Str(At(c, {"reason"})) + "\n");
    }
  }
  if (replicaSets != nullptr) {
    // Only replica sets this deployment controls; the new one is the oldest whose pod
    // template matches the deployment's, the old ones are the others still scaled up.
    const std::string uid = Str(At(meta, {"uid"}));
    std::vector<const json::value*> owned;
    // A replica set counts as owned only when its controller uid equals the deployment's uid.
    // Matching labels alone are not enough.
    for (const auto& rs : Items(At(*replicaSets, {"items"}))) {
      if (controllerUid(rs) == uid) owned.push_back(&rs);
    }
    std::vector<const json::value*> byAge = owned;
    // Sorts oldest first, then by name when times are equal. A creation time that does not parse
    // counts as 0 and sorts first.
    std::stable_sort(byAge.begin(), byAge.end(), [](const json::value* a, const json::value* b) {
      auto ta = ParseTime(Str(At(a, {"metadata", "creationTimestamp"}))).value_or(0);
      auto tb = ParseTime(Str(At(b, {"metadata", "creationTimestamp"}))).value_or(0);
      if (ta != tb) return ta < tb;
      return Str(At(a, {"metadata", "name"})) < Str(At(b, {"metadata", "name"}));
    });
    const json::value wanted = templateWithoutHash(At(spec, {"template"}));
    const json::value* newRs = nullptr;
    // The first match in age order becomes the new replica set, so when several share the
    // template, the oldest is chosen.
    for (const json::value* rs : byAge) {
      if (templateWithoutHash(At(rs, {"spec", "template"})) == wanted) {
        newRs = rs;
        break;
      }
    }
    std::vector<const json::value*> old;
    for (const json::value* rs : owned) {
      if (rs == newRs) continue;
      // Old sets exclude the new one and any set scaled to zero. An unset spec.replicas reads as
      // 1, so such a set stays listed.
      if (Int(At(rs, {"spec", "replicas"}), 1) != 0) old.push_back(rs);
    }
    if (!old.empty() || newRs != nullptr) {
      w.Write(L0, "OldReplicaSets:\t" + replicaSetList(old) + "\n");
      std::vector<const json::value*> fresh;
      if (newRs) fresh.push_back(newRs);
      w.Write(L0, "NewReplicaSet:\t" + replicaSetList(fresh) + "\n");
    }
  }
  return w.Text();
}

// Unlike DeploymentText, this formatter needs the pod list; there is no variant that leaves the
// pod counts out.
std::string StatefulSetText(const json::value& s, const json::value& pods) {
  PrefixWriter w;
  const json::value* meta = At(s, {"metadata"});
  const json::value* spec = At(s, {"spec"});
  w.Write(L0, "Name:\t" + Str(At(meta, {"name"})) + "\n");
  w.Write(L0, "Namespace:\t" + Str(At(meta, {"namespace"})) + "\n");
  w.Write(L0, "CreationTimestamp:\t" + FormatTime(At(meta, {"creationTimestamp"})) + "\n");
  w.Write(L0, "Selector:\t" + SelectorString(At(spec, {"selector"})) + "\n");
  WriteLabels(w, "", "Labels", At(meta, {"labels"}));
  WriteAnnotations(w, "Annotations", At(meta, {"annotations"}));
  w.Write(L0, "Replicas:\t" + num(Int(At(spec, {"replicas"}), 1)) + " desired | " +
                  num(Int(At(s, {"status", "replicas"}))) + " total\n");
  w.Write(L0, "Update Strategy:\t" + Str(At(spec, {"updateStrategy", "type"})) + "\n");
  if (const json::value* ru = At(spec, {"updateStrategy", "rollingUpdate"}); Present(ru)) {
    // Partition and MaxUnavailable are printed only when partition is set. A maxUnavailable given
    // without a partition prints nothing.
    if (auto partition = OptInt(At(ru, {"partition"}))) {
      w.Write(L1, "Partition:\t" + num(*partition) + "\n");
      if (Present(At(ru, {"maxUnavailable"}))) {
        w.Write(L1, "MaxUnavailable:\t" + IntOrString(At(ru, {"maxUnavailable"})) + "\n");
      }
    }
  }
  const std::string uid = Str(At(meta, {"uid"}));
  int running = 0, waiting = 0, succeeded = 0, failed = 0;
  for (const auto& pod : Items(At(pods, {"items"}))) {
    // Only pods whose controller uid equals the stateful set's uid are counted. An empty uid skips
    // every pod, because pods with no controller would otherwise match it. Phases other than the
    // four tested, such as Unknown, are not counted.
    if (controllerUid(pod) != uid || uid.empty()) continue;
    std::string phase = Str(At(pod, {"status", "phase"}));
    if (phase == "Running") ++running;
    else if (phase == "Pending") ++waiting;
    else if (phase == "Succeeded") ++succeeded;
    else if (phase == "Failed") ++failed;
  }
  w.Write(L0, "Pods Status:\t" + num(running) + " Running / " + num(waiting) + " Waiting / " + num(succeeded) +
                  " Succeeded / " + num(failed) + " Failed\n");
  WritePodTemplate(w, At(spec, {"template"}));
  WriteVolumeClaimTemplates(w, At(spec, {"volumeClaimTemplates"}));
  return w.Text();
}

// Collects service names from the default backend and from every path backend. The std::set makes
// each name appear once, in sorted order. Resource backends and rules without http paths add
// nothing.
std::vector<std::string> IngressServiceNames(const json::value& ing) {
  std::set<std::string> names;
  auto add = [&](const json::value* backend) {
    if (const json::value* svc = At(backend, {"service"}); Present(svc)) names.insert(Str(At(svc, {"name"})));
  };
  add(At(ing, {"spec", "defaultBackend"}));
  for (const auto& rule : Items(At(ing, {"spec", "rules"}))) {
    for (const auto& path : Items(At(rule, {"http", "paths"}))) add(At(path, {"backend"}));
  }
  return {names.begin(), names.end()};
}

std::string IngressText(const json::value& ing, const std::map<std::string, ServiceBackendReads>& reads) {
  PrefixWriter w;
  const json::value* meta = At(ing, {"metadata"});
  const json::value* spec = At(ing, {"spec"});
  w.Write(L0, "Name:\t" + Str(At(meta, {"name"})) + "\n");
  WriteLabels(w, "", "Labels", At(meta, {"labels"}));
  w.Write(L0, "Namespace:\t" + Str(At(meta, {"namespace"})) + "\n");
  std::set<std::string> addresses;
  // Each load balancer entry contributes its IP, or its hostname when it has no IP. The set drops
  // duplicates and sorts them before they are joined with commas.
  for (const auto& lb : Items(At(ing, {"status", "loadBalancer", "ingress"}))) {
    if (auto ip = Str(At(lb, {"ip"})); !ip.empty()) {
      addresses.insert(ip);
    } else if (auto host = Str(At(lb, {"hostname"})); !host.empty()) {
      addresses.insert(host);
    }
  }
  w.Write(L0, "Address:\t" + Join({addresses.begin(), addresses.end()}, ",") + "\n");
  const json::value* cls = At(spec, {"ingressClassName"});
  w.Write(L0, "Ingress Class:\t" + (Present(cls) ? Str(cls) : std::string("<none>")) + "\n");
  // <default> is used when the spec has no default backend. The same text also fills the catch-all
  // line written when no rule is counted.
  std::string def = "<default>";
  if (const json::value* d = At(spec, {"defaultBackend"}); Present(d)) def = backendText(d, reads);
  w.Write(L0, "Default backend:\t" + def + "\n");
  if (const json::array& tls = Items(At(spec, {"tls"})); !tls.empty()) {
    w.Write(L0, "TLS:\n");
    for (const auto& t : tls) {
      // A TLS entry without a secret is described as SNI routes for its hosts. An entry with a
      // secret is described as terminating at that secret.
      std::string hosts = Join(StringList(At(t, {"hosts"})), ",");
      std::string secret = Str(At(t, {"secretName"}));
      if (secret.empty()) {
        w.Write(L1, "SNI routes " + hosts + "\n");
      } else {
        w.Write(L1, hosts + " terminates " + secret + "\n");
      }
    }
  }
  w.Write(L0, "Rules:\n  Host\tPath\tBackends\n");
  w.Write(L1, "----\t----\t--------\n");
  int count = 0;
  for (const auto& rule : Items(At(spec, {"rules"}))) {
    // Rules without an http section are skipped and not counted. If no rule is counted, a single
    // "* * <default backend>" line is written after the loop.
    if (!Present(At(rule, {"http"}))) continue;
    ++count;
    std::string host = Str(At(rule, {"host"}));
    w.Write(L1, (host.empty() ? std::string("*") : host) + "\t\n");
    for (const auto& path : Items(At(rule, {"http", "paths"}))) {
      w.Write(L2, "\t" + Str(At(path, {"path"})) + " \t" + backendText(At(path, {"backend"}), reads) + "\n");
    }
  }
  if (count == 0) w.Write(L1, "*\t*\t" + def + "\n");
  WriteAnnotations(w, "Annotations", At(meta, {"annotations"}));
  return w.Text();
}

// Converts a copy of the ingress. spec.backend moves to spec.defaultBackend. Each backend with
// serviceName becomes service.name plus service.port: a string servicePort becomes port.name, and
// any other value becomes port.number. Backends without serviceName are left as they are, and
// input that is not an object comes back unchanged.
json::value IngressV1beta1ToV1(const json::value& ing) {
  json::value out = ing;
  auto convertBackend = [](json::value& b) {
    if (!b.is_object()) return;
    json::object& o = b.get_object();
    if (o.contains("serviceName")) {
      json::object svc;
      svc["name"] = o["serviceName"];
      json::object port;
      // With no servicePort, the port object stays empty.
      if (const json::value* p = o.if_contains("servicePort")) {
        if (p->is_string()) port["name"] = *p;
        else port["number"] = *p;
      }
      svc["port"] = std::move(port);
      o.erase("serviceName");
      o.erase("servicePort");
      o["service"] = std::move(svc);
    }
  };
  if (!out.is_object()) return out;
  if (auto* spec = out.get_object().if_contains("spec"); spec && spec->is_object()) {
    json::object& s = spec->get_object();
    if (auto* b = s.if_contains("backend")) {
      // b points into the spec object, so its value is moved out before the erase and the insert,
      // either of which could leave b dangling.
      json::value moved = std::move(*b);
      s.erase("backend");
      convertBackend(moved);
      s["defaultBackend"] = std::move(moved);
    }
    if (auto* rules = s.if_contains("rules"); rules && rules->is_array()) {
      for (auto& rule : rules->get_array()) {
        json::value* paths = nullptr;
        if (rule.is_object()) {
          if (auto* http = rule.get_object().if_contains("http"); http && http->is_object()) {
            paths = http->get_object().if_contains("paths");
          }
        }
        if (paths == nullptr || !paths->is_array()) continue;
        for (auto& p : paths->get_array()) {
          if (!p.is_object()) continue;
          if (auto* b = p.get_object().if_contains("backend")) convertBackend(*b);
        }
      }
    }
  }
  return out;
}

}  // namespace tavrin::describe

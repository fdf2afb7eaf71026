/*
 * Writes the pod-spec parts of a description that pod and workload formatters share: containers
 * with their status, probes, environment and mounts; volumes of each source type; pod templates;
 * claim templates; and resource blocks. It also computes a QoS class from the spec.
 * WriteContainers joins each container to its status by name. Template callers pass null statuses
 * and a null pod and so get spec-only output. Indentation comes from the PrefixWriter levels plus
 * a space prefix that template callers pass. The ephemeral volume case changes the writer's
 * nesting temporarily and must restore it.
 */
#include "backend/describe/pod_spec_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "backend/describe/quantity.h"
#include "backend/describe/text_format.h"

namespace tavrin::describe {
namespace {

constexpr int L0 = PrefixWriter::kLevel0;
constexpr int L1 = PrefixWriter::kLevel1;
constexpr int L2 = PrefixWriter::kLevel2;
constexpr int L3 = PrefixWriter::kLevel3;

std::string num(std::int64_t v) { return std::to_string(v); }

// Formats each port as number/protocol, taking the number from the given field, and joins them
// with ", ". Example: two ports give "80/TCP, 53/UDP".
std::string portList(const json::value* ports, const char* field) {
  std::vector<std::string> out;
  for (const auto& p : Items(ports)) {
    out.push_back(num(Int(At(p, {field}))) + "/" + Str(At(p, {"protocol"})));
  }
  return Join(out, ", ");
}

// Picks the plural label when the joined text contains a comma, meaning more than one port. An
// empty list goes through OrNone.
void writePortLine(PrefixWriter& w, const char* one, const char* many, const std::string& ports) {
  if (ports.find(',') != std::string::npos) {
    w.Write(L2, std::string(many) + ":\t" + ports + "\n");
  } else {
    w.Write(L2, std::string(one) + ":\t" + OrNone(ports) + "\n");
  }
}

// Writes nothing when there is no profile. localhostProfile is shown only for the Localhost type,
// at localLevel.
void writeSeccomp(PrefixWriter& w, const json::value* profile, int level, int localLevel) {
  if (!Present(profile)) return;
  std::string type = Str(At(profile, {"type"}));
  w.Write(level, "SeccompProfile:\t" + type + "\n");
  if (type == "Localhost") {
    w.Write(localLevel, "LocalhostProfile:\t" + Str(At(profile, {"localhostProfile"})) + "\n");
  }
}

// Checks running, then waiting, then terminated, and describes the first one present. A state with
// none of them prints as Waiting with no details. For a termination, a Signal line appears only
// when the signal is positive, while Exit Code is always written.
void writeState(PrefixWriter& w, const std::string& name, const json::value* state) {
  if (const json::value* r = At(state, {"running"}); Present(r)) {
    w.Write(L2, name + ":\tRunning\n");
    w.Write(L3, "Started:\t" + FormatTime(At(r, {"startedAt"})) + "\n");
  } else if (const json::value* wt = At(state, {"waiting"}); Present(wt)) {
    w.Write(L2, name + ":\tWaiting\n");
    if (std::string reason = Str(At(wt, {"reason"})); !reason.empty()) {
      w.Write(L3, "Reason:\t" + reason + "\n");
    }
  } else if (const json::value* t = At(state, {"terminated"}); Present(t)) {
    w.Write(L2, name + ":\tTerminated\n");
    if (std::string reason = Str(At(t, {"reason"})); !reason.empty()) {
      w.Write(L3, "Reason:\t" + reason + "\n");
    }
    if (std::string message = Str(At(t, {"message"})); !message.empty()) {
      w.Write(L3, "Message:\t" + message + "\n");
    }
    w.Write(L3, "Exit Code:\t" + num(Int(At(t, {"exitCode"}))) + "\n");
    if (std::int64_t signal = Int(At(t, {"signal"})); signal > 0) {
      w.Write(L3, "Signal:\t" + num(signal) + "\n");
    }
    w.Write(L3, "Started:\t" + FormatTime(At(t, {"startedAt"})) + "\n");
    w.Write(L3, "Finished:\t" + FormatTime(At(t, {"finishedAt"})) + "\n");
  } else {
    w.Write(L2, name + ":\tWaiting\n");
  }
}

// Characters a URL path keeps as they are (Go's url.URL.EscapedPath).
bool pathSafe(unsigned char c) {
  // '%' is not in the kept set, so an existing escape is encoded again. Example: "%20" becomes
  // "%2520".
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~': case '$': case '&': case '+': case ',':
    case '/': case ':': case ';': case '=': case '@': case '!': case '\'': case '(':
    case ')': case '*':
      return true;
  }
  return false;
}

// attrs is the same timing suffix for every probe kind. The handler is chosen in the order exec,
// httpGet, tcpSocket, grpc, and a probe with none of them prints as unknown.
std::string probeText(const json::value* probe) {
  std::string attrs = "delay=" + num(Int(At(probe, {"initialDelaySeconds"}))) +
                      "s timeout=" + num(Int(At(probe, {"timeoutSeconds"}))) +
                      "s period=" + num(Int(At(probe, {"periodSeconds"}))) +
                      "s #success=" + num(Int(At(probe, {"successThreshold"}))) +
                      " #failure=" + num(Int(At(probe, {"failureThreshold"})));
  if (const json::value* e = At(probe, {"exec"}); Present(e)) {
    return "exec " + GoList(StringList(At(e, {"command"}))) + " " + attrs;
  }
  if (const json::value* h = At(probe, {"httpGet"}); Present(h)) {
    std::string scheme = Str(At(h, {"scheme"}));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string host = Str(At(h, {"host"}));
    std::string port = Present(At(h, {"port"})) ? Str(At(h, {"port"})) : "";
    if (!port.empty()) {
      // When a port is set, a host containing a colon is bracketed before ":port" is appended.
      // Without a port, the host is used as it is.
      host = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    }
    std::string path;
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Each byte outside pathSafe becomes % followed by two uppercase hex digits. Example: a space
    // becomes %20.
    for (unsigned char c : Str(At(h, {"path"}))) {
      if (pathSafe(c)) {
        path += static_cast<char>(c);
      } else {
        path += '%';
        path += kHex[c >> 4];
        path += kHex[c & 15];
      }
    }
    std::string url;
    if (!scheme.empty()) url += scheme + ":";
    if (!scheme.empty() || !host.empty()) url += "//" + host;
    if (!path.empty() && path[0] != '/' && !host.empty()) url += "/";
    url += path;
    return "http-get " + url + " " + attrs;
  }
  if (const json::value* t = At(probe, {"tcpSocket"}); Present(t)) {
    return "tcp-socket " + Str(At(t, {"host"})) + ":" + Str(At(t, {"port"})) + " " + attrs;
  }
  if (const json::value* g = At(probe, {"grpc"}); Present(g)) {
    // gRPC probes show <pod> where other kinds show a host, followed by the port and the service
    // name.
    return "grpc <pod>:" + num(Int(At(g, {"port"}))) + " " + Str(At(g, {"service"})) + " " + attrs;
  }
  return "unknown " + attrs;
}

// A container's resource value as the downward API would hand it to the process.
std::string resourceFieldValue(const json::value* ref, const json::value* container) {
  std::string resource = Str(At(ref, {"resource"}));
  std::string divisorText = Str(At(ref, {"divisor"}));
  // A divisor that does not parse, or is zero, falls back to 1, so the divisions below never
  // divide by zero.
  auto divisor = Quantity::Parse(divisorText);
  if (!divisor || divisor->IsZero()) divisor = Quantity::Parse("1");
  auto amount = [&](const char* section, const char* name) {
    auto q = Quantity::Parse(Str(At(container, {"resources", section, name})));
    // A missing or unparsable amount counts as zero.
    return q ? *q : *Quantity::Parse("0");
  };
  // Always rounds up. Example: a 250m CPU limit with divisor 1 gives ceil(250/1000) = 1, and with
  // divisor 1m gives 250.
  auto ceilDiv = [](double a, double b) { return num(static_cast<std::int64_t>(std::ceil(a / b))); };
  if (resource == "limits.cpu") {
    return ceilDiv(amount("limits", "cpu").MilliValue(), divisor->MilliValue());
  }
  if (resource == "requests.cpu") {
    return ceilDiv(amount("requests", "cpu").MilliValue(), divisor->MilliValue());
  }
  // Memory and ephemeral storage divide whole values, with the section taken from the resource's
  // prefix. Example: 128Mi with divisor 1Mi gives 128.
  static constexpr std::pair<const char*, const char*> kPlain[] = {
      {"limits.memory", "memory"},
      {"requests.memory", "memory"},
      {"limits.ephemeral-storage", "ephemeral-storage"},
      {"requests.ephemeral-storage", "ephemeral-storage"},
  };
  for (const auto& [field, name] : kPlain) {
    if (resource == field) {
      const char* section = resource.rfind("limits.", 0) == 0 ? "limits" : "requests";
      return ceilDiv(static_cast<double>(amount(section, name).Value()),
                     static_cast<double>(divisor->Value()));
    }
  }
  // Hugepage resources split at the first dot into section and name. Example:
  // "limits.hugepages-2Mi" reads resources.limits["hugepages-2Mi"]. Any resource not handled above
  // returns an empty string.
  if (resource.rfind("limits.hugepages-", 0) == 0 || resource.rfind("requests.hugepages-", 0) == 0) {
    size_t dot = resource.find('.');
    std::string section = resource.substr(0, dot);
    std::string name = resource.substr(dot + 1);
    auto q = Quantity::Parse(Str(At(container, {"resources", section, name})));
    return ceilDiv(static_cast<double>(q ? q->Value() : 0), static_cast<double>(divisor->Value()));
  }
  return "";
}

// kubectl resolves only the field paths that its scheme converts for pods.
std::string fieldRefValue(const json::value* ref, const json::value* pod) {
  // A null pod, as template callers pass, leaves the value empty. Field paths other than name and
  // namespace are also empty, though the reference itself is still printed by writeEnv.
  if (pod == nullptr) return "";
  std::string path = Str(At(ref, {"fieldPath"}));
  if (path == "metadata.name") return Str(At(pod, {"metadata", "name"}));
  if (path == "metadata.namespace") return Str(At(pod, {"metadata", "namespace"}));
  return "";
}

// Writes one line per envFrom entry, showing name, kind, any prefix and the optional flag. An
// entry with neither configMapRef nor secretRef still prints a line, with empty name and kind and
// Optional false.
void writeEnvFrom(PrefixWriter& w, const json::value* c) {
  const json::array& from = Items(At(c, {"envFrom"}));
  if (from.empty()) return;
  w.Write(L2, "Environment Variables from:\n");
  for (const auto& e : from) {
    std::string kind, name;
    bool optional = false;
    if (const json::value* cm = At(e, {"configMapRef"}); Present(cm)) {
      kind = "ConfigMap";
      name = Str(At(cm, {"name"}));
      optional = Bool(At(cm, {"optional"}));
    } else if (const json::value* s = At(e, {"secretRef"}); Present(s)) {
      kind = "Secret";
      name = Str(At(s, {"name"}));
      optional = Bool(At(s, {"optional"}));
    }
    std::string prefix = Str(At(e, {"prefix"}));
    if (prefix.empty()) {
      w.Write(L3, name + "\t" + kind + "\tOptional: " + TrueFalse(optional) + "\n");
    } else {
      w.Write(L3, name + "\t" + kind + " with prefix '" + prefix + "'\tOptional: " + TrueFalse(optional) + "\n");
    }
  }
}

void writeEnv(PrefixWriter& w, const json::value* c, const json::value* pod) {
  const json::array& env = Items(At(c, {"env"}));
  w.Write(L2, env.empty() ? "Environment:\t<none>\n" : "Environment:\n");
  for (const auto& e : env) {
    std::string name = Str(At(e, {"name"}));
    const json::value* from = At(e, {"valueFrom"});
    if (!Present(from)) {
      auto lines = SplitLines(Str(At(e, {"value"})));
      for (size_t i = 0; i < lines.size(); ++i) {
        w.Write(L3, (i == 0 ? name + ":\t" : std::string("\t")) + lines[i] + "\n");
      }
      continue;
    }
    if (const json::value* f = At(from, {"fieldRef"}); Present(f)) {
      w.Write(L3, name + ":\t" + fieldRefValue(f, pod) + " (" + Str(At(f, {"apiVersion"})) + ":" +
                      Str(At(f, {"fieldPath"})) + ")\n");
    } else if (const json::value* r = At(from, {"resourceFieldRef"}); Present(r)) {
      std::string resource = Str(At(r, {"resource"}));
      std::string value = resourceFieldValue(r, c);
      // A computed 0 for limits.cpu or limits.memory is shown as "node allocatable" rather than 0.
      // Requests and the other resources keep their 0.
      if (value == "0" && (resource == "limits.cpu" || resource == "limits.memory")) {
        value = "node allocatable";
      }
      w.Write(L3, name + ":\t" + value + " (" + resource + ")\n");
    } else if (const json::value* s = At(from, {"secretKeyRef"}); Present(s)) {
      // Only the reference: a secret's value never reaches the text.
      w.Write(L3, name + ":\t<set to the key '" + Str(At(s, {"key"})) + "' in secret '" +
                      Str(At(s, {"name"})) + "'>\tOptional: " + TrueFalse(Bool(At(s, {"optional"}))) + "\n");
    } else if (const json::value* m = At(from, {"configMapKeyRef"}); Present(m)) {
      w.Write(L3, name + ":\t<set to the key '" + Str(At(m, {"key"})) + "' of config map '" +
                      Str(At(m, {"name"})) + "'>\tOptional: " + TrueFalse(Bool(At(m, {"optional"}))) + "\n");
    }
  }
}

// Mounts and devices are sorted by path with stable_sort, so entries with the same path keep their
// list order. Each mount shows ro or rw, plus ",path=" and the quoted subPath when one is set.
void writeMounts(PrefixWriter& w, const json::value* c) {
  std::vector<const json::value*> mounts;
  for (const auto& m : Items(At(c, {"volumeMounts"}))) mounts.push_back(&m);
  const char* none = mounts.empty() ? "\t<none>" : "";
  w.Write(L2, std::string("Mounts:") + none + "\n");
  std::stable_sort(mounts.begin(), mounts.end(), [](const json::value* a, const json::value* b) {
    return Str(At(a, {"mountPath"})) < Str(At(b, {"mountPath"}));
  });
  for (const json::value* m : mounts) {
    std::string flags = Bool(At(m, {"readOnly"})) ? "ro" : "rw";
    if (std::string sub = Str(At(m, {"subPath"})); !sub.empty()) flags += ",path=" + GoQuote(sub);
    w.Write(L3, Str(At(m, {"mountPath"})) + " from " + Str(At(m, {"name"})) + " (" + flags + ")\n");
  }
  std::vector<const json::value*> devices;
  for (const auto& d : Items(At(c, {"volumeDevices"}))) devices.push_back(&d);
  if (!devices.empty()) {
    // kubectl reuses the mounts' "<none>" marker here.
    w.Write(L2, std::string("Devices:") + none + "\n");
    std::stable_sort(devices.begin(), devices.end(), [](const json::value* a, const json::value* b) {
      return Str(At(a, {"devicePath"})) < Str(At(b, {"devicePath"}));
    });
    for (const json::value* d : devices) {
      w.Write(L3, Str(At(d, {"devicePath"})) + " from " + Str(At(d, {"name"})) + "\n");
    }
  }
}

std::string goBool(const json::value* v) { return TrueFalse(Bool(v)); }

// Writes "Type:\t<title>" then each field one level deeper than the type's level.
void writeVolumeFields(PrefixWriter& w, const std::string& type,
                       const std::vector<std::pair<std::string, std::string>>& fields) {
  w.Write(L2, "Type:\t" + type + "\n");
  for (const auto& [k, v] : fields) w.Write(L2, k + ":\t" + v + "\n");
}

// An absent reference prints "nil". A present one prints a struct-like form that holds its name.
std::string secretRefText(const json::value* ref) {
  if (!Present(ref)) return "nil";
  return "&LocalObjectReference{Name:" + Str(At(ref, {"name"})) + ",}";
}

}  // namespace

// Writes limits before requests, each sorted by name and skipped when empty. Quantities appear in
// canonical form, one level below the heading.
void WriteResources(PrefixWriter& w, const json::value* resources, int level) {
  for (const char* section : {"limits", "requests"}) {
    auto entries = SortedStringMap(At(resources, {section}));
    if (entries.empty()) continue;
    w.Write(level, std::string(section == std::string("limits") ? "Limits" : "Requests") + ":\n");
    for (const auto& [name, q] : entries) {
      w.Write(level + 1, name + ":\t" + CanonicalQuantity(q) + "\n");
    }
  }
}

// Statuses are indexed by container name, and when names repeat, the later status wins. A
// container without a status gets no container ID, image ID, state, ready or restart count lines.
// A non-empty space prefixes the section heading and puts one space before each container name.
void WriteContainers(PrefixWriter& w, std::string_view label, const json::value* containers,
                     const json::value* statuses, const json::value* pod, std::string_view space) {
  const json::array& list = Items(containers);
  w.Write(L0, std::string(space) + std::string(label) + ":" + (list.empty() ? " <none>" : "") + "\n");
  std::map<std::string, const json::value*> byName;
  for (const auto& s : Items(statuses)) byName[Str(At(s, {"name"}))] = &s;
  for (const auto& c : list) {
    std::string name = Str(At(c, {"name"}));
    auto it = byName.find(name);
    const json::value* status = it == byName.end() ? nullptr : it->second;
    w.Write(L1, std::string(space.empty() ? "" : " ") + name + ":\n");
    if (status) w.Write(L2, "Container ID:\t" + Str(At(status, {"containerID"})) + "\n");
    w.Write(L2, "Image:\t" + Str(At(c, {"image"})) + "\n");
    if (status) w.Write(L2, "Image ID:\t" + Str(At(status, {"imageID"})) + "\n");
    // Both port lines are always written, even for containers that declare no ports.
    writePortLine(w, "Port", "Ports", portList(At(c, {"ports"}), "containerPort"));
    writePortLine(w, "Host Port", "Host Ports", portList(At(c, {"ports"}), "hostPort"));
    writeSeccomp(w, At(c, {"securityContext", "seccompProfile"}), L2, L3);
    for (const char* field : {"command", "args"}) {
      const json::array& items = Items(At(c, {field}));
      if (items.empty()) continue;
      w.Write(L2, std::string(field == std::string("command") ? "Command" : "Args") + ":\n");
      for (const auto& item : items) {
        for (const auto& line : SplitLines(Str(&item))) w.Write(L3, line + "\n");
      }
    }
    if (status) {
      writeState(w, "State", At(status, {"state"}));
      // Last State appears only when the previous state is a termination.
      if (Present(At(status, {"lastState", "terminated"}))) {
        writeState(w, "Last State", At(status, {"lastState"}));
      }
      w.Write(L2, std::string("Ready:\t") + (Bool(At(status, {"ready"})) ? "True" : "False") + "\n");
      w.Write(L2, "Restart Count:\t" + num(Int(At(status, {"restartCount"}))) + "\n");
    }
    WriteResources(w, At(c, {"resources"}), L2);
    // Probes are written in a fixed order (liveness, readiness, startup), each only when present.
    for (auto [field, title] : {std::pair{"livenessProbe", "Liveness"}, std::pair{"readinessProbe", "Readiness"},
                                std::pair{"startupProbe", "Startup"}}) {
      if (const json::value* p = At(c, {field}); Present(p)) {
        w.Write(L2, std::string(title) + ":\t" + probeText(p) + "\n");
      }
    }
    writeEnvFrom(w, &c);
    writeEnv(w, &c, pod);
    writeMounts(w, &c);
  }
}

// Each volume is described by the first source present in a fixed list of checks. If an object
// carries more than one source, the earlier branch wins. A volume with none of them prints
// <unknown>.
void WriteVolumes(PrefixWriter& w, const json::value* volumes, std::string_view space) {
  const json::array& list = Items(volumes);
  if (list.empty()) {
    w.Write(L0, std::string(space) + "Volumes:\t<none>\n");
    return;
  }
  w.Write(L0, std::string(space) + "Volumes:\n");
  for (const auto& v : list) {
    w.Write(L1, std::string(space.empty() ? "" : " ") + Str(At(v, {"name"})) + ":\n");
    auto src = [&](const char* key) -> const json::value* {
      const json::value* s = At(v, {key});
      return Present(s) ? s : nullptr;
    };
    auto s = [](const json::value* o, const char* k) { return Str(At(o, {k})); };
    auto i = [](const json::value* o, const char* k) { return num(Int(At(o, {k}))); };
    auto b = [](const json::value* o, const char* k) { return goBool(At(o, {k})); };
    if (const json::value* x = src("hostPath")) {
      const json::value* type = At(x, {"type"});
      writeVolumeFields(w, "HostPath (bare host directory volume)",
                        {{"Path", s(x, "path")}, {"HostPathType", Present(type) ? Str(type) : "<none>"}});
    } else if (const json::value* x = src("emptyDir")) {
      std::string limit = "<unset>";
      // A size limit is shown only when it parses and is above zero; otherwise the field shows
      // <unset>.
      if (auto q = Quantity::Parse(s(x, "sizeLimit")); q && q->Compare(*Quantity::Parse("0")) > 0) {
        limit = q->String();
      }
      writeVolumeFields(w, "EmptyDir (a temporary directory that shares a pod's lifetime)",
                        {{"Medium", s(x, "medium")}, {"SizeLimit", limit}});
    } else if (const json::value* x = src("gcePersistentDisk")) {
      writeVolumeFields(w, "GCEPersistentDisk (a Persistent Disk resource in Google Compute Engine)",
                        {{"PDName", s(x, "pdName")}, {"FSType", s(x, "fsType")},
                         {"Partition", i(x, "partition")}, {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("awsElasticBlockStore")) {
      writeVolumeFields(w, "AWSElasticBlockStore (a Persistent Disk resource in AWS)",
                        {{"VolumeID", s(x, "volumeID")}, {"FSType", s(x, "fsType")},
                         {"Partition", i(x, "partition")}, {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("gitRepo")) {
      writeVolumeFields(w, "GitRepo (a volume that is pulled from git when the pod is created)",
                        {{"Repository", s(x, "repository")}, {"Revision", s(x, "revision")}});
    } else if (const json::value* x = src("secret")) {
      writeVolumeFields(w, "Secret (a volume populated by a Secret)",
                        {{"SecretName", s(x, "secretName")}, {"Optional", b(x, "optional")}});
    } else if (const json::value* x = src("configMap")) {
      writeVolumeFields(w, "ConfigMap (a volume populated by a ConfigMap)",
                        {{"Name", s(x, "name")}, {"Optional", b(x, "optional")}});
    } else if (const json::value* x = src("nfs")) {
      writeVolumeFields(w, "NFS (an NFS mount that lasts the lifetime of a pod)",
                        {{"Server", s(x, "server")}, {"Path", s(x, "path")}, {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("iscsi")) {
      const json::value* initiator = At(x, {"initiatorName"});
      w.Write(L2, "Type:\tISCSI (an ISCSI Disk resource that is attached to a kubelet's host machine and then exposed to the pod)\n");
      w.Write(L2, "TargetPortal:\t" + s(x, "targetPortal") + "\n");
      w.Write(L2, "IQN:\t" + s(x, "iqn") + "\n");
      w.Write(L2, "Lun:\t" + i(x, "lun") + "\n");
      w.Write(L2, "ISCSIInterface\t" + s(x, "iscsiInterface") + "\n");
      w.Write(L2, "FSType:\t" + s(x, "fsType") + "\n");
      w.Write(L2, "ReadOnly:\t" + b(x, "readOnly") + "\n");
      w.Write(L2, "Portals:\t" + GoList(StringList(At(x, {"portals"}))) + "\n");
      w.Write(L2, "DiscoveryCHAPAuth:\t" + b(x, "chapAuthDiscovery") + "\n");
      w.Write(L2, "SessionCHAPAuth:\t" + b(x, "chapAuthSession") + "\n");
      w.Write(L2, "SecretRef:\t" + secretRefText(At(x, {"secretRef"})) + "\n");
      w.Write(L2, "InitiatorName:\t" + (Present(initiator) ? Str(initiator) : "<none>") + "\n");
    } else if (const json::value* x = src("glusterfs")) {
      writeVolumeFields(w, "Glusterfs (a Glusterfs mount on the host that shares a pod's lifetime)",
                        {{"EndpointsName", s(x, "endpoints")}, {"Path", s(x, "path")}, {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("persistentVolumeClaim")) {
      writeVolumeFields(w, "PersistentVolumeClaim (a reference to a PersistentVolumeClaim in the same namespace)",
                        {{"ClaimName", s(x, "claimName")}, {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("ephemeral")) {
      w.Write(L2, "Type:\tEphemeralVolume (an inline specification for a volume that gets created and deleted with the pod)\n");
      if (const json::value* t = At(x, {"volumeClaimTemplate"}); Present(t)) {
        const json::value* spec = At(t, {"spec"});
        std::string cls = Str(At(spec, {"storageClassName"}));
        // A storage class annotation on the claim template overrides spec.storageClassName.
        if (auto a = Str(At(t, {"metadata", "annotations", "volume.beta.kubernetes.io/storage-class"})); !a.empty()) cls = a;
        // kubectl writes the claim through a nested writer that indents every piece.
        const int saved = w.nesting();
        // Raising the nesting by L2 makes the L0 writes and the label and annotation helpers below
        // indent at the volume field level. The saved value is restored afterwards, so later
        // volumes are unaffected.
        w.SetNesting(saved + L2);
        w.Write(L0, "StorageClass:\t" + cls + "\n");
        w.Write(L0, "Volume:\t" + Str(At(spec, {"volumeName"})) + "\n");
        WriteLabels(w, "", "Labels", At(t, {"metadata", "labels"}));
        WriteAnnotations(w, "Annotations", At(t, {"metadata", "annotations"}));
        w.Write(L0, "Capacity:\t\n");
        w.Write(L0, "Access Modes:\t\n");
        if (const json::value* m = At(spec, {"volumeMode"}); Present(m)) {
          w.Write(L0, "VolumeMode:\t" + Str(m) + "\n");
        }
        w.SetNesting(saved);
      }
    } else if (const json::value* x = src("rbd")) {
      writeVolumeFields(w, "RBD (a Rados Block Device mount on the host that shares a pod's lifetime)",
                        {{"CephMonitors", GoList(StringList(At(x, {"monitors"})))},
                         {"RBDImage", s(x, "image")}, {"FSType", s(x, "fsType")},
                         {"RBDPool", s(x, "pool")}, {"RadosUser", s(x, "user")},
                         {"Keyring", s(x, "keyring")}, {"SecretRef", secretRefText(At(x, {"secretRef"}))},
                         {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("quobyte")) {
      writeVolumeFields(w, "Quobyte (a Quobyte mount on the host that shares a pod's lifetime)",
                        {{"Registry", s(x, "registry")}, {"Volume", s(x, "volume")}, {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("downwardAPI")) {
      w.Write(L2, "Type:\tDownwardAPI (a volume populated by information about the pod)\n");
      w.Write(L2, "Items:\n");
      for (const auto& item : Items(At(x, {"items"}))) {
        if (const json::value* f = At(item, {"fieldRef"}); Present(f)) {
          w.Write(L3, Str(At(f, {"fieldPath"})) + " -> " + s(&item, "path") + "\n");
        }
        if (const json::value* r = At(item, {"resourceFieldRef"}); Present(r)) {
          w.Write(L3, Str(At(r, {"resource"})) + " -> " + s(&item, "path") + "\n");
        }
      }
    } else if (const json::value* x = src("azureDisk")) {
      writeVolumeFields(w, "AzureDisk (an Azure Data Disk mount on the host and bind mount to the pod)",
                        {{"DiskName", s(x, "diskName")}, {"DiskURI", s(x, "diskURI")},
                         {"Kind", s(x, "kind")}, {"FSType", s(x, "fsType")},
                         {"CachingMode", s(x, "cachingMode")}, {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("vsphereVolume")) {
      writeVolumeFields(w, "vSphereVolume (a Persistent Disk resource in vSphere)",
                        {{"VolumePath", s(x, "volumePath")}, {"FSType", s(x, "fsType")},
                         {"StoragePolicyName", s(x, "storagePolicyName")}});
    } else if (const json::value* x = src("cinder")) {
      writeVolumeFields(w, "Cinder (a Persistent Disk resource in OpenStack)",
                        {{"VolumeID", s(x, "volumeID")}, {"FSType", s(x, "fsType")},
                         {"ReadOnly", b(x, "readOnly")}, {"SecretRef", secretRefText(At(x, {"secretRef"}))}});
    } else if (const json::value* x = src("photonPersistentDisk")) {
      writeVolumeFields(w, "PhotonPersistentDisk (a Persistent Disk resource in photon platform)",
                        {{"PdID", s(x, "pdID")}, {"FSType", s(x, "fsType")}});
    } else if (const json::value* x = src("portworxVolume")) {
      writeVolumeFields(w, "PortworxVolume (a Portworx Volume resource)", {{"VolumeID", s(x, "volumeID")}});
    } else if (const json::value* x = src("scaleIO")) {
      writeVolumeFields(w, "ScaleIO (a persistent volume backed by a block device in ScaleIO)",
                        {{"Gateway", s(x, "gateway")}, {"System", s(x, "system")},
                         {"Protection Domain", s(x, "protectionDomain")}, {"Storage Pool", s(x, "storagePool")},
                         {"Storage Mode", s(x, "storageMode")}, {"VolumeName", s(x, "volumeName")},
                         {"FSType", s(x, "fsType")}, {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("cephfs")) {
      writeVolumeFields(w, "CephFS (a CephFS mount on the host that shares a pod's lifetime)",
                        {{"Monitors", GoList(StringList(At(x, {"monitors"})))}, {"Path", s(x, "path")},
                         {"User", s(x, "user")}, {"SecretFile", s(x, "secretFile")},
                         {"SecretRef", secretRefText(At(x, {"secretRef"}))}, {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("storageos")) {
      writeVolumeFields(w, "StorageOS (a StorageOS Persistent Disk resource)",
                        {{"VolumeName", s(x, "volumeName")}, {"VolumeNamespace", s(x, "volumeNamespace")},
                         {"FSType", s(x, "fsType")}, {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("fc")) {
      std::string lun = Present(At(x, {"lun"})) ? i(x, "lun") : "<none>";
      writeVolumeFields(w, "FC (a Fibre Channel disk)",
                        {{"TargetWWNs", Join(StringList(At(x, {"targetWWNs"})), ", ")}, {"LUN", lun},
                         {"FSType", s(x, "fsType")}, {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("azureFile")) {
      writeVolumeFields(w, "AzureFile (an Azure File Service mount on the host and bind mount to the pod)",
                        {{"SecretName", s(x, "secretName")}, {"ShareName", s(x, "shareName")},
                         {"ReadOnly", b(x, "readOnly")}});
    } else if (const json::value* x = src("flexVolume")) {
      std::vector<std::string> opts;
      // Options are sorted by key and written as map[k:v k:v], with an empty map giving map[].
      for (const auto& [k, val] : SortedStringMap(At(x, {"options"}))) opts.push_back(k + ":" + val);
      writeVolumeFields(w, "FlexVolume (a generic volume resource that is provisioned/attached using an exec based plugin)",
                        {{"Driver", s(x, "driver")}, {"FSType", s(x, "fsType")},
                         {"SecretRef", secretRefText(At(x, {"secretRef"}))}, {"ReadOnly", b(x, "readOnly")},
                         {"Options", "map[" + Join(opts, " ") + "]"}});
    } else if (const json::value* x = src("flocker")) {
      writeVolumeFields(w, "Flocker (a Flocker volume mounted by the Flocker agent)",
                        {{"DatasetName", s(x, "datasetName")}, {"DatasetUUID", s(x, "datasetUUID")}});
    } else if (const json::value* x = src("projected")) {
      w.Write(L2, "Type:\tProjected (a volume that contains injected data from multiple sources)\n");
      // Each projected source prints only its first recognised kind. Sources of any other kind
      // print nothing.
      for (const auto& source : Items(At(x, {"sources"}))) {
        if (const json::value* sec = At(source, {"secret"}); Present(sec)) {
          w.Write(L2, "SecretName:\t" + s(sec, "name") + "\n");
          w.Write(L2, "SecretOptionalName:\t" + goBool(At(sec, {"optional"})) + "\n");
        } else if (Present(At(source, {"downwardAPI"}))) {
          w.Write(L2, "DownwardAPI:\ttrue\n");
        } else if (const json::value* cm = At(source, {"configMap"}); Present(cm)) {
          w.Write(L2, "ConfigMapName:\t" + s(cm, "name") + "\n");
          w.Write(L2, "ConfigMapOptional:\t" + goBool(At(cm, {"optional"})) + "\n");
        } else if (const json::value* tok = At(source, {"serviceAccountToken"}); Present(tok)) {
          // The API fills in one hour when the object leaves it out.
          w.Write(L2, "TokenExpirationSeconds:\t" + num(Int(At(tok, {"expirationSeconds"}), 3600)) + "\n");
        } else if (const json::value* ctb = At(source, {"clusterTrustBundle"}); Present(ctb)) {
          w.Write(L2, "ClusterTrustBundle:\n");
          if (Present(At(ctb, {"name"}))) {
            w.Write(L3, "Name:\t" + s(ctb, "name") + "\n");
          } else {
            w.Write(L3, "SignerName:\t" + s(ctb, "signerName") + "\n");
          }
          w.Write(L3, "Path:\t" + s(ctb, "path") + "\n");
        }
      }
    } else if (const json::value* x = src("csi")) {
      writeVolumeFields(w, "CSI (a Container Storage Interface (CSI) volume source)",
                        {{"Driver", s(x, "driver")}, {"FSType", s(x, "fsType")}, {"ReadOnly", b(x, "readOnly")}});
      // Every piece of the attribute block carries the level's indent, values included.
      w.Write(L2, "VolumeAttributes:\t");
      auto attrs = SortedStringMap(At(x, {"volumeAttributes"}));
      if (attrs.empty()) w.Write(L0, "<none>\n");
      bool first = true;
      // Lines after the first repeat the level's indent and a tab so values line up under the
      // first. Any key=value longer than 140 characters is cut to 140 and marked with "...".
      for (const auto& [k, val] : attrs) {
        if (!first) {
          w.Write(L2, "");
          w.Write(L2, "\t");
        }
        first = false;
        std::string line = k + "=" + val;
        w.Write(L2, (line.size() > 140 ? line.substr(0, 140) + "..." : line) + "\n");
      }
    } else if (const json::value* x = src("image")) {
      writeVolumeFields(w, "Image (a container image or OCI artifact)",
                        {{"Reference", s(x, "reference")}, {"PullPolicy", s(x, "pullPolicy")}});
    } else {
      w.Write(L1, "<unknown>\n");
    }
  }
}

// Without a template, only <unset> is written, with no trailing newline. Sections are shifted by
// passing a two-space prefix to the shared writers. Containers are written without statuses or a
// pod, so field references resolve to empty.
void WritePodTemplate(PrefixWriter& w, const json::value* tmpl) {
  w.Write(L0, "Pod Template:\n");
  if (!Present(tmpl)) {
    w.Write(L1, "<unset>");
    return;
  }
  const json::value* spec = At(tmpl, {"spec"});
  WriteLabels(w, "  ", "Labels", At(tmpl, {"metadata", "labels"}));
  // Annotations are written only when the template has some; labels are always written.
  if (!SortedStringMap(At(tmpl, {"metadata", "annotations"})).empty()) {
    WriteAnnotations(w, "  Annotations", At(tmpl, {"metadata", "annotations"}));
  }
  if (std::string sa = Str(At(spec, {"serviceAccountName"})); !sa.empty()) {
    w.Write(L1, "Service Account:\t" + sa + "\n");
  }
  if (!Items(At(spec, {"initContainers"})).empty()) {
    WriteContainers(w, "Init Containers", At(spec, {"initContainers"}), nullptr, nullptr, "  ");
  }
  WriteContainers(w, "Containers", At(spec, {"containers"}), nullptr, nullptr, "  ");
  WriteVolumes(w, At(spec, {"volumes"}), "  ");
  WriteTopologySpreadConstraints(w, "  ", At(spec, {"topologySpreadConstraints"}));
  if (std::string pc = Str(At(spec, {"priorityClassName"})); !pc.empty()) {
    w.Write(L1, "Priority Class Name:\t" + pc + "\n");
  }
  WriteLabels(w, "", "  Node-Selectors", At(spec, {"nodeSelector"}));
  WriteTolerations(w, "  Tolerations", At(spec, {"tolerations"}));
}

// Capacity is the requested storage in canonical form, or <default> when none is requested.
// Annotations go through WriteLabels, so they print in the label list form.
void WriteVolumeClaimTemplates(PrefixWriter& w, const json::value* templates) {
  const json::array& list = Items(templates);
  if (list.empty()) {
    w.Write(L0, "Volume Claims:\t<none>\n");
    return;
  }
  w.Write(L0, "Volume Claims:\n");
  for (const auto& pvc : list) {
    const json::value* meta = At(pvc, {"metadata"});
    w.Write(L1, "Name:\t" + Str(At(meta, {"name"})) + "\n");
    std::string cls = Str(At(pvc, {"spec", "storageClassName"}));
    // A storage class annotation overrides spec.storageClassName whenever it is present.
    if (const json::value* a = At(meta, {"annotations", "volume.beta.kubernetes.io/storage-class"}); Present(a)) {
      cls = Str(a);
    }
    w.Write(L1, "StorageClass:\t" + cls + "\n");
    WriteLabels(w, "  ", "Labels", At(meta, {"labels"}));
    WriteLabels(w, "  ", "Annotations", At(meta, {"annotations"}));
    const json::value* storage = At(pvc, {"spec", "resources", "requests", "storage"});
    w.Write(L1, "Capacity:\t" + (Present(storage) ? CanonicalQuantity(Str(storage)) : "<default>") + "\n");
    auto modes = StringList(At(pvc, {"spec", "accessModes"}));
    w.Write(L1, "Access Modes:\t" + GoList(modes) + "\n");
  }
}

// Sums positive cpu and memory requests and limits over containers and init containers; other
// resource names and values that are unparsable or not positive are ignored. The result is
// BestEffort when nothing remains. It is Guaranteed when every container has positive cpu and
// memory limits and each summed request equals the limit of the same name, with no limit left
// unmatched. Otherwise it is Burstable. Example: limits cpu 1 and memory 1Gi with no requests give
// sizes 0 and 2, so Burstable.
std::string ComputeQosClass(const json::value* spec) {
  std::map<std::string, Quantity> requests, limits;
  bool guaranteed = true;
  const Quantity zero = *Quantity::Parse("0");
  auto supported = [](const std::string& n) { return n == "cpu" || n == "memory"; };
  auto visit = [&](const json::value& c) {
    for (const auto& [name, text] : SortedStringMap(At(c, {"resources", "requests"}))) {
      auto q = Quantity::Parse(text);
      if (!supported(name) || !q || q->Compare(zero) <= 0) continue;
      auto [it, fresh] = requests.emplace(name, *q);
      if (!fresh) it->second += *q;
    }
    bool cpu = false, memory = false;
    for (const auto& [name, text] : SortedStringMap(At(c, {"resources", "limits"}))) {
      auto q = Quantity::Parse(text);
      if (!supported(name) || !q || q->Compare(zero) <= 0) continue;
      (name == "cpu" ? cpu : memory) = true;
      auto [it, fresh] = limits.emplace(name, *q);
      if (!fresh) it->second += *q;
    }
    // One container lacking a positive cpu or memory limit rules out Guaranteed for the whole pod.
    if (!cpu || !memory) guaranteed = false;
  };
  for (const auto& c : Items(At(spec, {"containers"}))) visit(c);
  for (const auto& c : Items(At(spec, {"initContainers"}))) visit(c);
  if (requests.empty() && limits.empty()) return "BestEffort";
  if (guaranteed) {
    for (const auto& [name, req] : requests) {
      auto it = limits.find(name);
      if (it == limits.end() || it->second.Compare(req) != 0) {
        guaranteed = false;
        break;
      }
    }
  }
  if (guaranteed && requests.size() == limits.size()) return "Guaranteed";
  return "Burstable";
}

}  // namespace tavrin::describe

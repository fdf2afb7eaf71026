/*
 * Builds responses in the Kubernetes meta.k8s.io/v1 Table format for clients that ask for a table
 * view. columnsFor fixes the column definitions for each kind, and cells computes the matching row
 * values from an object's stored JSON text. Rows are positional, so the two must list the same
 * columns in the same order; any other kind falls back to Name and Age. row wraps the cells with
 * the full object, only its metadata, or nothing, depending on include. Render emits a whole list
 * page with paging metadata, RenderOne a single object, and HumanDuration formats the ages shown
 * in Age and Restarts.
 */
#include "tools/kube-sim/table_printer.h"

#include <boost/json.hpp>

#include "tools/kube-sim/json_util.h"

namespace tavrin::sim {
namespace json = boost::json;
using J = JsonUtil;
namespace {

// One entry of columnDefinitions; priority 0 marks the default columns and priority 1 the extra
// ones a wider view adds.
struct Column {
  const char* name;
  const char* type;
  const char* format;
  const char* description;
  int priority;
};

// The per-kind column lists must match cells() in count and order, for example nine for Pod,
// because a row carries no column names.
std::vector<Column> columnsFor(const std::string& kind) {
  // nameDesc and ageDesc are shared by every kind's Name and Age columns, including the fallback
  // list at the end.
  const char* nameDesc =
      "Name must be unique within a namespace. Is required when creating resources, although some "
      "resources may allow a client to request the generation of an appropriate name "
      "automatically. Name is primarily intended for creation idempotence and configuration "
      "definition. Cannot be updated. More info: "
      "https://kubernetes.io/docs/concepts/overview/working-with-objects/names#names";
  const char* ageDesc =
      "CreationTimestamp is a timestamp representing the server time when this object was "
      "created. It is not guaranteed to be set in happens-before order across separate "
      "operations. Clients may not set this value. It is represented in RFC3339 form and is in "
      "UTC.\n\nPopulated by the system. Read-only. Null for lists. More info: "
      "https://git.k8s.io/community/contributors/devel/sig-architecture/api-conventions.md#metadata";
  if (kind == "Pod")
    return {{"Name", "string", "name", nameDesc, 0},
            {"Ready", "string", "", "The aggregate readiness state of this pod for accepting traffic.", 0},
            {"Status", "string", "", "The aggregate status of the containers in this pod.", 0},
            {"Restarts", "string", "", "The number of times the containers in this pod have been restarted and when the last container in this pod has restarted.", 0},
            {"Age", "string", "", ageDesc, 0},
            {"IP", "string", "", "IP address allocated to the pod. Routable at least within the cluster. Empty if not yet allocated.", 1},
            {"Node", "string", "", "NodeName is a request to schedule this pod onto a specific node.", 1},
            {"Nominated Node", "string", "", "nominatedNodeName is set only when this pod preempts other pods on the node, but it cannot be scheduled right away as preemption victims receive their graceful termination periods.", 1},
            {"Readiness Gates", "string", "", "If specified, all readiness gates will be evaluated for pod readiness.", 1}};
  if (kind == "Deployment")
    return {{"Name", "string", "name", nameDesc, 0},
            {"Ready", "string", "", "Number of the pod with ready state", 0},
            {"Up-to-date", "string", "", "Total number of non-terminated pods targeted by this deployment that have the desired template spec.", 0},
            {"Available", "string", "", "Total number of available pods (ready for at least minReadySeconds) targeted by this deployment.", 0},
            {"Age", "string", "", ageDesc, 0},
            {"Containers", "string", "", "Names of each container in the template.", 1},
            {"Images", "string", "", "Images referenced by each container in the template.", 1},
            {"Selector", "string", "", "Label selector for pods. Existing ReplicaSets whose pods are selected by this will be the ones affected by this deployment.", 1}};
  if (kind == "ReplicaSet")
    return {{"Name", "string", "name", nameDesc, 0},
            {"Desired", "integer", "", "Replicas is the number of desired pods.", 0},
            {"Current", "integer", "", "Replicas is the most recently observed number of replicas.", 0},
            {"Ready", "integer", "", "The number of ready replicas for this replica set.", 0},
            {"Age", "string", "", ageDesc, 0},
            {"Containers", "string", "", "Names of each container in the template.", 1},
            {"Images", "string", "", "Images referenced by each container in the template.", 1},
            {"Selector", "string", "", "Selector is a label query over pods that should match the replica count.", 1}};
  if (kind == "StatefulSet")
    return {{"Name", "string", "name", nameDesc, 0},
            {"Ready", "string", "", "Number of the pod with ready state", 0},
            {"Age", "string", "", ageDesc, 0},
            {"Containers", "string", "", "Names of each container in the template.", 1},
            {"Images", "string", "", "Images referenced by each container in the template.", 1}};
  if (kind == "ConfigMap")
    return {{"Name", "string", "name", nameDesc, 0},
            {"Data", "string", "", "Data contains the configuration data.", 0},
            {"Age", "string", "", ageDesc, 0}};
  if (kind == "Secret")
    return {{"Name", "string", "name", nameDesc, 0},
            {"Type", "string", "", "Used to facilitate programmatic handling of secret data.", 0},
            {"Data", "string", "", "Data contains the secret data.", 0},
            {"Age", "string", "", ageDesc, 0}};
  if (kind == "Ingress")
    return {{"Name", "string", "name", nameDesc, 0},
            {"Class", "string", "", "The name of the IngressClass resource that should be used.", 0},
            {"Hosts", "string", "", "Hosts that incoming requests are matched against before the ingress rule", 0},
            {"Address", "string", "", "Address is a list containing ingress points for the load-balancer", 0},
            {"Ports", "string", "", "Ports of TLS configurations that open", 0},
            {"Age", "string", "", ageDesc, 0}};
  if (kind == "Namespace")
    return {{"Name", "string", "name", nameDesc, 0},
            {"Status", "string", "", "The status of the namespace", 0},
            {"Age", "string", "", ageDesc, 0}};
  if (kind == "Service")
    return {{"Name", "string", "name", nameDesc, 0},
            {"Type", "string", "", "type determines how the Service is exposed.", 0},
            {"Cluster-IP", "string", "", "clusterIP is the IP address of the service.", 0},
            {"External-IP", "string", "", "List of IP addresses for which nodes in the cluster will also accept traffic for this service.", 0},
            {"Port(s)", "string", "", "The list of ports that are exposed by this service.", 0},
            {"Age", "string", "", ageDesc, 0},
            {"Selector", "string", "", "Route service traffic to pods with label keys and values matching this selector.", 1}};
  // Any kind not listed above gets just Name and Age, matching the two cells that cells() returns
  // for it.
  return {{"Name", "string", "name", nameDesc, 0}, {"Age", "string", "", ageDesc, 0}};
}

// Age is measured from metadata.creationTimestamp to now; a timestamp 90 seconds old gives "90s",
// and a missing or unparsable one gives "<unknown>".
std::string age(const json::value& obj) {
  bool ok = false;
  auto t = J::ParseRfc3339(J::Str(obj, {"metadata", "creationTimestamp"}), ok);
  if (!ok) return "<unknown>";
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - t).count();
  return TablePrinter::HumanDuration(secs);
}

// Comma-joins one field from each array element, so containers [{name:a},{name:b}] with field
// "name" give "a,b"; a null or non-array list gives an empty string.
std::string joinNames(const json::value* list, const char* field) {
  std::string out;
  if (!list || !list->is_array()) return out;
  for (const auto& c : list->as_array()) {
    if (!out.empty()) out += ",";
    out += J::Str(c, {field});
  }
  return out;
}

std::string selectorText(const json::value* sel) {
  if (!sel || !sel->is_object()) return "<none>";
  std::string out;
  if (auto* m = J::At(*sel, {"matchLabels"}); m && m->is_object()) {
    std::vector<std::string> parts;
    for (auto& [k, v] : m->as_object()) parts.push_back(std::string(k) + "=" + std::string(v.as_string()));
    // Sorting makes the output independent of the order the labels were stored in.
    std::sort(parts.begin(), parts.end());
    for (auto& p : parts) out += (out.empty() ? "" : ",") + p;
  }
  return out.empty() ? "<none>" : out;
}

// Derives the Status column plus the ready and total counts, summed restarts and the time since
// the latest restart. The reason starts as status.reason, else status.phase. The first unfinished
// init container overrides it; if there is none, the app containers do. A deletionTimestamp
// finally makes it Terminating.
std::string podStatus(const json::value& pod, int& ready, int& total, int64_t& restarts,
                      std::string& last_restart) {
  std::string reason = J::Str(pod, {"status", "reason"});
  if (reason.empty()) reason = J::Str(pod, {"status", "phase"});
  total = 0;
  // Total counts containers in spec, not in status, so a pod with two declared containers and one
  // ready shows "1/2".
  if (auto* c = J::At(pod, {"spec", "containers"}); c && c->is_array()) total = static_cast<int>(c->as_array().size());
  ready = 0;
  restarts = 0;
  std::chrono::system_clock::time_point last{};
  bool initializing = false;
  // Init containers are scanned in order; each that terminated with exit code 0 counts as done,
  // and the first that did not sets the reason and stops the scan. With three init containers
  // where only the first has finished, the reason is "Init:1/3". Restart counts of init containers
  // after that one are not added.
  if (auto* ics = J::At(pod, {"status", "initContainerStatuses"}); ics && ics->is_array()) {
    int n = static_cast<int>(ics->as_array().size());
    int i = 0;
    for (auto& s : ics->as_array()) {
      restarts += J::Int(s, {"restartCount"});
      if (auto* t = J::At(s, {"state", "terminated"}); t && J::Int(*t, {"exitCode"}) == 0) {
        ++i;
        continue;
      }
      if (auto* t = J::At(s, {"state", "terminated"})) {
        std::string r = J::Str(*t, {"reason"});
        reason = "Init:" + (r.empty() ? "ExitCode:" + std::to_string(J::Int(*t, {"exitCode"})) : r);
      } else if (auto* w = J::At(s, {"state", "waiting"});
                 w && !J::Str(*w, {"reason"}).empty() && J::Str(*w, {"reason"}) != "PodInitializing") {
        reason = "Init:" + J::Str(*w, {"reason"});
      } else {
        reason = "Init:" + std::to_string(i) + "/" + std::to_string(n);
      }
      initializing = true;
      break;
    }
  }
  // App containers are examined only when every init container finished. They are walked from last
  // to first, so among those with a waiting reason or a terminated state the earliest in the list
  // is assigned last and wins.
  if (!initializing) {
    bool has_running = false;
    if (auto* cs = J::At(pod, {"status", "containerStatuses"}); cs && cs->is_array()) {
      auto& arr = cs->as_array();
      for (auto it = arr.rbegin(); it != arr.rend(); ++it) {
        const auto& s = *it;
        restarts += J::Int(s, {"restartCount"});
        if (auto* lt = J::At(s, {"lastState", "terminated"})) {
          bool ok = false;
          auto t = J::ParseRfc3339(J::Str(*lt, {"finishedAt"}), ok);
          // Keeps the newest lastState.terminated.finishedAt across containers for the "ago" part
          // of the Restarts cell.
          if (ok && t > last) last = t;
        }
        if (auto* w = J::At(s, {"state", "waiting"}); w && !J::Str(*w, {"reason"}).empty()) {
          reason = J::Str(*w, {"reason"});
        } else if (auto* t = J::At(s, {"state", "terminated"})) {
          std::string r = J::Str(*t, {"reason"});
          reason = r.empty() ? "ExitCode:" + std::to_string(J::Int(*t, {"exitCode"})) : r;
        } else if (J::At(s, {"state", "running"})) {
          // Only containers that are running and have ready set to true count toward ready and
          // has_running.
          if (auto* rd = J::At(s, {"ready"}); rd && rd->is_bool() && rd->as_bool()) {
            has_running = true;
            ++ready;
          }
        }
      }
    }
    // A Completed reason while some container is still running and ready is shown as Running.
    if (reason == "Completed" && has_running) reason = "Running";
  }
  if (J::At(pod, {"metadata", "deletionTimestamp"})) reason = "Terminating";
  // last_restart is written only when some finishedAt parsed; otherwise it keeps the caller's
  // value, which cells passes in empty.
  if (last != std::chrono::system_clock::time_point{}) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - last).count();
    last_restart = TablePrinter::HumanDuration(secs);
  }
  return reason;
}

// Produces the cells in columnsFor order; integer columns are emitted as JSON numbers and text
// columns as strings.
json::array cells(const std::string& kind, const json::value& o) {
  std::string name = J::Str(o, {"metadata", "name"});
  if (kind == "Pod") {
    int ready = 0, total = 0;
    int64_t restarts = 0;
    std::string last;
    std::string status = podStatus(o, ready, total, restarts, last);
    std::string r = std::to_string(restarts);
    // Restarts shows the count, plus the age of the latest restart when known, for example "2 (5m
    // ago)".
    if (!last.empty()) r += " (" + last + " ago)";
    std::string ip = J::Str(o, {"status", "podIP"});
    std::string node = J::Str(o, {"spec", "nodeName"});
    std::string nominated = J::Str(o, {"status", "nominatedNodeName"});
    return {name, std::to_string(ready) + "/" + std::to_string(total), status, r, age(o),
            ip.empty() ? "<none>" : ip, node.empty() ? "<none>" : node,
            nominated.empty() ? "<none>" : nominated, "<none>"};
  }
  if (kind == "Deployment") {
    // spec.replicas is read with a fallback of 1, so a deployment with one ready replica and no
    // replicas field shows "1/1".
    int64_t want = J::Int(o, {"spec", "replicas"}, 1);
    return {name,
            std::to_string(J::Int(o, {"status", "readyReplicas"})) + "/" + std::to_string(want),
            J::Int(o, {"status", "updatedReplicas"}), J::Int(o, {"status", "availableReplicas"}),
            age(o), joinNames(J::At(o, {"spec", "template", "spec", "containers"}), "name"),
            joinNames(J::At(o, {"spec", "template", "spec", "containers"}), "image"),
            selectorText(J::At(o, {"spec", "selector"}))};
  }
  if (kind == "ReplicaSet")
    return {name, J::Int(o, {"spec", "replicas"}, 1), J::Int(o, {"status", "replicas"}),
            J::Int(o, {"status", "readyReplicas"}), age(o),
            joinNames(J::At(o, {"spec", "template", "spec", "containers"}), "name"),
            joinNames(J::At(o, {"spec", "template", "spec", "containers"}), "image"),
            selectorText(J::At(o, {"spec", "selector"}))};
  if (kind == "StatefulSet")
    return {name,
            std::to_string(J::Int(o, {"status", "readyReplicas"})) + "/" +
                std::to_string(J::Int(o, {"spec", "replicas"}, 1)),
            age(o), joinNames(J::At(o, {"spec", "template", "spec", "containers"}), "name"),
            joinNames(J::At(o, {"spec", "template", "spec", "containers"}), "image")};
  // Data counts the keys of data plus binaryData, so two data keys and one binaryData key give 3.
  if (kind == "ConfigMap" || kind == "Secret") {
    int64_t n = 0;
    for (const char* f : {"data", "binaryData"})
      if (auto* d = J::At(o, {f}); d && d->is_object()) n += static_cast<int64_t>(d->as_object().size());
    if (kind == "Secret") return {name, J::Str(o, {"type"}), n, age(o)};
    return {name, n, age(o)};
  }
  if (kind == "Ingress") {
    std::string cls = J::Str(o, {"spec", "ingressClassName"});
    std::string hosts;
    // Rules without a host are skipped; when no rule names one the column shows "*".
    if (auto* rules = J::At(o, {"spec", "rules"}); rules && rules->is_array())
      for (auto& r : rules->as_array()) {
        std::string h = J::Str(r, {"host"});
        if (!h.empty()) hosts += (hosts.empty() ? "" : ",") + h;
      }
    if (hosts.empty()) hosts = "*";
    std::string addr;
    // Each load-balancer entry contributes its ip, or its hostname when ip is empty.
    if (auto* lb = J::At(o, {"status", "loadBalancer", "ingress"}); lb && lb->is_array())
      for (auto& e : lb->as_array()) {
        std::string a = J::Str(e, {"ip"});
        if (a.empty()) a = J::Str(e, {"hostname"});
        addr += (addr.empty() ? "" : ",") + a;
      }
    auto* tls = J::At(o, {"spec", "tls"});
    bool has_tls = tls && tls->is_array() && !tls->as_array().empty();
    // Ports depends only on whether spec.tls has entries: "80, 443" if so, else "80".
    return {name, cls.empty() ? "<none>" : cls, hosts, addr, has_tls ? "80, 443" : "80", age(o)};
  }
  if (kind == "Namespace") return {name, J::Str(o, {"status", "phase"}), age(o)};
  if (kind == "Service") {
    std::string ports;
    if (auto* ps = J::At(o, {"spec", "ports"}); ps && ps->is_array())
      for (auto& p : ps->as_array())
        ports += (ports.empty() ? "" : ",") + std::to_string(J::Int(p, {"port"})) + "/" + J::Str(p, {"protocol"});
    std::string sel;
    if (auto* s = J::At(o, {"spec", "selector"}); s && s->is_object())
      for (auto& [k, v] : s->as_object()) sel += (sel.empty() ? "" : ",") + std::string(k) + "=" + std::string(v.as_string());
    return {name, J::Str(o, {"spec", "type"}), J::Str(o, {"spec", "clusterIP"}), "<none>",
            ports.empty() ? "<none>" : ports, age(o), sel.empty() ? "<none>" : sel};
  }
  return {name, age(o)};
}

// Parses the stored text and builds one row. include "None" gives cells only. "Object" embeds the
// whole object, with kind and apiVersion from info placed first and replaced by the object's own
// fields if it has them. Any other value embeds a PartialObjectMetadata holding just the metadata.
json::object row(const ResourceInfo& info, const std::string& text, const std::string& include) {
  json::value o = json::parse(text);
  json::object r{{"cells", cells(info.kind, o)}};
  if (include == "None") return r;
  if (include == "Object") {
    auto full = o.as_object();
    json::object withKind{{"kind", info.kind}, {"apiVersion", info.apiVersion()}};
    for (auto& [k, v] : full) withKind[k] = v;
    r["object"] = std::move(withKind);
  } else {
    json::object md = o.as_object()["metadata"].as_object();
    r["object"] = json::object{{"kind", "PartialObjectMetadata"},
                               {"apiVersion", "meta.k8s.io/v1"},
                               {"metadata", std::move(md)}};
  }
  return r;
}

// Turns the column list into the JSON objects of columnDefinitions, one per Column, in the same
// order.
json::array columnDefs(const std::string& kind) {
  json::array defs;
  for (const auto& c : columnsFor(kind))
    defs.push_back(json::object{{"name", c.name},
                                {"type", c.type},
                                {"format", c.format},
                                {"description", c.description},
                                {"priority", c.priority}});
  return defs;
}

}  // namespace

// Any Accept value containing "as=Table" selects table output, whatever media types surround it.
bool TablePrinter::Wants(const std::string& accept) {
  return accept.find("as=Table") != std::string::npos;
}

// Formats seconds with units that grow with size. The tiers are: seconds under 120 s, minutes and
// seconds under 10 min, minutes under 3 h, hours and minutes under 8 h, hours under 48 h, days and
// hours under 8 days, days under 2 years, years and days under 8 years, then years. A zero
// remainder drops the smaller unit, so 150 gives "2m30s", 600 "10m" and 11100 "3h5m".
std::string TablePrinter::HumanDuration(int64_t s) {
  char buf[32];
  // -1 prints "0s"; anything lower is "<invalid>".
  if (s < -1) return "<invalid>";
  if (s < 0) return "0s";
  if (s < 120) {
    std::snprintf(buf, sizeof buf, "%llds", static_cast<long long>(s));
    return buf;
  }
  int64_t m = s / 60;
  if (m < 10) {
    int64_t r = s % 60;
    if (r == 0) std::snprintf(buf, sizeof buf, "%lldm", static_cast<long long>(m));
    else std::snprintf(buf, sizeof buf, "%lldm%llds", static_cast<long long>(m), static_cast<long long>(r));
    return buf;
  }
  if (m < 180) {
    std::snprintf(buf, sizeof buf, "%lldm", static_cast<long long>(m));
    return buf;
  }
  int64_t h = m / 60;
  if (h < 8) {
    int64_t r = m % 60;
    if (r == 0) std::snprintf(buf, sizeof buf, "%lldh", static_cast<long long>(h));
    else std::snprintf(buf, sizeof buf, "%lldh%lldm", static_cast<long long>(h), static_cast<long long>(r));
    return buf;
  }
  if (h < 48) {
    std::snprintf(buf, sizeof buf, "%lldh", static_cast<long long>(h));
    return buf;
  }
  if (h < 24 * 8) {
    int64_t r = h % 24;
    if (r == 0) std::snprintf(buf, sizeof buf, "%lldd", static_cast<long long>(h / 24));
    else std::snprintf(buf, sizeof buf, "%lldd%lldh", static_cast<long long>(h / 24), static_cast<long long>(r));
    return buf;
  }
  if (h < 24 * 365 * 2) {
    std::snprintf(buf, sizeof buf, "%lldd", static_cast<long long>(h / 24));
    return buf;
  }
  if (h < 24 * 365 * 8) {
    // Years are 365 days each, so 800 days give "2y70d".
    int64_t dy = (h / 24) % 365;
    if (dy == 0) std::snprintf(buf, sizeof buf, "%lldy", static_cast<long long>(h / 24 / 365));
    else std::snprintf(buf, sizeof buf, "%lldy%lldd", static_cast<long long>(h / 24 / 365), static_cast<long long>(dy));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%lldy", static_cast<long long>(h / 24 / 365));
  return buf;
}

// Metadata carries the page's resourceVersion; continue and remainingItemCount are added only when
// a continue token is given, so the last page of a list has neither.
std::string TablePrinter::Render(const ResourceInfo& info, const ListPage& page,
                                 const std::string& continue_token, const std::string& include) {
  json::object md{{"resourceVersion", std::to_string(page.rv)}};
  if (!continue_token.empty()) {
    md["continue"] = continue_token;
    md["remainingItemCount"] = page.remaining;
  }
  json::array rows;
  for (auto& t : page.items) rows.push_back(row(info, *t, include));
  json::object table{{"kind", "Table"},
                     {"apiVersion", "meta.k8s.io/v1"},
                     {"metadata", std::move(md)},
                     {"columnDefinitions", columnDefs(info.kind)},
                     {"rows", std::move(rows)}};
  return json::serialize(table) + "\n";
}

// The resourceVersion comes from the object itself. With with_columns false, columnDefinitions is
// an empty array and no trailing newline is added.
std::string TablePrinter::RenderOne(const ResourceInfo& info, const std::string& text,
                                    const std::string& include, bool with_columns) {
  json::object table{{"kind", "Table"},
                     {"apiVersion", "meta.k8s.io/v1"},
                     {"metadata", json::object{{"resourceVersion", J::Str(json::parse(text), {"metadata", "resourceVersion"})}}},
                     {"columnDefinitions", with_columns ? columnDefs(info.kind) : json::array()},
                     {"rows", json::array{row(info, text, include)}}};
  return json::serialize(table) + (with_columns ? "\n" : "");
}

}  // namespace tavrin::sim

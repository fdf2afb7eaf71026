/*
 * Fills an ObjectStore with a simulated cluster in one of three ways: the fixed set in Build,
 * generated load pods in AddBulkPods, or YAML and JSON manifests through LoadDir and Add. Parsed
 * objects are written with put. Deployments and stateful sets are handed to ClusterController by
 * namespace and name right after they are stored. Standalone pods are built with PodFromTemplate
 * and then edited into particular states. Build runs in a fixed order: namespaces, nodes, config
 * maps and secrets first, then workloads and pods, then services, whose endpoints come from the
 * Running pods already in the store. Metadata comes from meta, which derives uid from namespace
 * and name and dates creation relative to the current clock.
 */
#include "tools/kube-sim/fixture_builder.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tools/kube-sim/json_util.h"
#include "tools/kube-sim/resource_table.h"

namespace tavrin::sim {
namespace json = boost::json;
using J = JsonUtil;
namespace {

// Throws, from boost::json, if text is not valid JSON or its top level is not an object; every
// caller in this file passes a literal.
json::object parseObj(const char* text) { return json::parse(text).as_object(); }

// Pod template for the shop/web deployment, and the base of every bulk pod. Its env and config-src
// volume name the web-config map and web-secrets secret that Build creates in the shop namespace.
// Its labels app=web and tier=frontend include what the web deployment and service select on.
const char* kWebTemplate = R"({
 "metadata": {"labels": {"app": "web", "tier": "frontend"},
              "annotations": {"prometheus.io/scrape": "true", "prometheus.io/port": "9113"}},
 "spec": {
  "initContainers": [{"name": "init-config", "image": "busybox:1.36",
    "command": ["sh", "-c", "cp /config-src/* /config/ && echo config ready"],
    "volumeMounts": [{"name": "config", "mountPath": "/config"},
                     {"name": "config-src", "mountPath": "/config-src", "readOnly": true}]}],
  "containers": [
   {"name": "web", "image": "nginx:1.27.3",
    "ports": [{"name": "http", "containerPort": 8080, "protocol": "TCP"},
              {"name": "metrics", "containerPort": 9113, "protocol": "TCP"}],
    "env": [{"name": "LOG_LEVEL", "valueFrom": {"configMapKeyRef": {"name": "web-config", "key": "LOG_LEVEL"}}},
            {"name": "SESSION_KEY", "valueFrom": {"secretKeyRef": {"name": "web-secrets", "key": "session-key"}}},
            {"name": "POD_NAME", "valueFrom": {"fieldRef": {"apiVersion": "v1", "fieldPath": "metadata.name"}}}],
    "resources": {"requests": {"cpu": "100m", "memory": "128Mi"}, "limits": {"cpu": "500m", "memory": "256Mi"}},
    "livenessProbe": {"httpGet": {"path": "/healthz", "port": 8080, "scheme": "HTTP"},
      "initialDelaySeconds": 10, "timeoutSeconds": 1, "periodSeconds": 10, "successThreshold": 1, "failureThreshold": 3},
    "readinessProbe": {"httpGet": {"path": "/ready", "port": "http", "scheme": "HTTP"},
      "timeoutSeconds": 1, "periodSeconds": 5, "successThreshold": 1, "failureThreshold": 3},
    "volumeMounts": [{"name": "config", "mountPath": "/etc/nginx/conf.d", "readOnly": true},
                     {"name": "cache", "mountPath": "/var/cache/nginx"}]},
   {"name": "log-shipper", "image": "fluent/fluent-bit:3.1.9",
    "args": ["--config", "/fluent-bit/etc/fluent-bit.conf"],
    "resources": {"requests": {"cpu": "20m", "memory": "32Mi"}},
    "volumeMounts": [{"name": "cache", "mountPath": "/var/log/nginx", "readOnly": true}]}],
  "volumes": [{"name": "config", "emptyDir": {}},
              {"name": "config-src", "configMap": {"name": "web-config", "defaultMode": 420}},
              {"name": "cache", "emptyDir": {"sizeLimit": "512Mi"}}]}})";

// Spec for the standalone default/kitchen-sink pod, holding many field forms at once: the httpGet,
// tcpSocket, exec and grpc probe kinds, literal, config map, secret, field and resource env
// sources, envFrom with a prefix, a host port, and volumes of many source types. The app-settings,
// app-secrets and db-credentials objects it names are created by Build in the default namespace.
const char* kKitchenSink = R"({
 "metadata": {"name": "kitchen-sink", "namespace": "default",
   "labels": {"app": "kitchen-sink", "team": "platform", "version": "v2"},
   "annotations": {"kubectl.kubernetes.io/last-applied-configuration": "{\"apiVersion\":\"v1\",\"kind\":\"Pod\"}\n",
                   "example.com/owner": "platform-team"}},
 "spec": {
  "priorityClassName": "high-priority", "runtimeClassName": "runc",
  "serviceAccountName": "kitchen-sink",
  "nodeSelector": {"kubernetes.io/os": "linux", "disktype": "ssd"},
  "tolerations": [{"key": "dedicated", "operator": "Equal", "value": "platform", "effect": "NoSchedule"},
                  {"key": "node.kubernetes.io/not-ready", "operator": "Exists", "effect": "NoExecute", "tolerationSeconds": 300},
                  {"operator": "Exists"}],
  "topologySpreadConstraints": [{"maxSkew": 1, "topologyKey": "topology.kubernetes.io/zone",
     "whenUnsatisfiable": "DoNotSchedule", "labelSelector": {"matchLabels": {"app": "kitchen-sink"}}}],
  "initContainers": [
   {"name": "wait-for-db", "image": "busybox:1.36", "command": ["sh", "-c", "until nc -z db 5432; do sleep 1; done"]},
   {"name": "migrate", "image": "example.com/shop/migrate:2.4.0", "args": ["--up"],
    "envFrom": [{"secretRef": {"name": "db-credentials"}}]}],
  "containers": [
   {"name": "app", "image": "example.com/shop/app:2.4.0",
    "command": ["/bin/app", "serve"], "args": ["--port=8080", "--verbose"],
    "ports": [{"containerPort": 8080, "protocol": "TCP"}, {"containerPort": 8443, "protocol": "TCP"},
              {"containerPort": 5353, "hostPort": 5353, "protocol": "UDP"}],
    "envFrom": [{"configMapRef": {"name": "app-settings"}, "prefix": "CFG_"},
                {"secretRef": {"name": "app-secrets", "optional": true}}],
    "env": [{"name": "PLAIN", "value": "hello"},
            {"name": "MULTI", "value": "line one\nline two"},
            {"name": "FROM_CM", "valueFrom": {"configMapKeyRef": {"name": "app-settings", "key": "mode", "optional": false}}},
            {"name": "DB_PASSWORD", "valueFrom": {"secretKeyRef": {"name": "db-credentials", "key": "password"}}},
            {"name": "NODE", "valueFrom": {"fieldRef": {"apiVersion": "v1", "fieldPath": "spec.nodeName"}}},
            {"name": "CPU_LIMIT", "valueFrom": {"resourceFieldRef": {"containerName": "app", "resource": "limits.cpu", "divisor": "0"}}}],
    "resources": {"requests": {"cpu": "250m", "memory": "256Mi"}, "limits": {"cpu": "1", "memory": "512Mi"}},
    "livenessProbe": {"httpGet": {"path": "/healthz", "port": 8080, "scheme": "HTTPS", "host": "::1"},
       "initialDelaySeconds": 15, "timeoutSeconds": 2, "periodSeconds": 20, "successThreshold": 1, "failureThreshold": 3},
    "readinessProbe": {"tcpSocket": {"port": 8080}, "initialDelaySeconds": 5, "timeoutSeconds": 1, "periodSeconds": 10, "successThreshold": 1, "failureThreshold": 3},
    "startupProbe": {"exec": {"command": ["cat", "/tmp/started"]}, "timeoutSeconds": 1, "periodSeconds": 5, "successThreshold": 1, "failureThreshold": 30},
    "securityContext": {"seccompProfile": {"type": "RuntimeDefault"}},
    "volumeMounts": [{"name": "settings", "mountPath": "/etc/app"},
                     {"name": "secrets", "mountPath": "/etc/secrets", "readOnly": true},
                     {"name": "scratch", "mountPath": "/tmp"},
                     {"name": "data", "mountPath": "/data", "subPath": "app"},
                     {"name": "host-logs", "mountPath": "/var/log/host", "readOnly": true},
                     {"name": "bundle", "mountPath": "/var/run/bundle", "readOnly": true},
                     {"name": "podinfo", "mountPath": "/etc/podinfo"}]},
   {"name": "sidecar", "image": "example.com/shop/sidecar:1.0.3",
    "ports": [{"containerPort": 9000, "protocol": "TCP"}],
    "livenessProbe": {"grpc": {"port": 9000}, "timeoutSeconds": 1, "periodSeconds": 10, "successThreshold": 1, "failureThreshold": 3},
    "resources": {}}],
  "volumes": [
   {"name": "settings", "configMap": {"name": "app-settings", "defaultMode": 420, "optional": false}},
   {"name": "secrets", "secret": {"secretName": "app-secrets", "defaultMode": 420, "optional": true}},
   {"name": "scratch", "emptyDir": {"medium": "Memory", "sizeLimit": "64Mi"}},
   {"name": "data", "persistentVolumeClaim": {"claimName": "kitchen-sink-data"}},
   {"name": "host-logs", "hostPath": {"path": "/var/log", "type": "Directory"}},
   {"name": "bundle", "projected": {"defaultMode": 420, "sources": [
      {"secret": {"name": "app-secrets", "optional": true}},
      {"downwardAPI": {"items": [{"path": "labels", "fieldRef": {"fieldPath": "metadata.labels"}}]}},
      {"configMap": {"name": "app-settings"}},
      {"serviceAccountToken": {"expirationSeconds": 3607, "path": "token"}}]}},
   {"name": "podinfo", "downwardAPI": {"items": [{"path": "annotations", "fieldRef": {"fieldPath": "metadata.annotations"}}]}},
   {"name": "shared-nfs", "nfs": {"server": "nfs.example.com", "path": "/exports/shared", "readOnly": true}}]}})";

}  // namespace

// Keeps references only, so store and controller must outlive the builder.
FixtureBuilder::FixtureBuilder(ObjectStore& store, ClusterController& controller)
    : store_(store), controller_(controller) {}

// Metadata for one fixture object. uid comes from J::Uid over ns/name#fixture, so the same
// namespace and name always give the same input. creationTimestamp is now minus hours_ago, cut to
// whole seconds; for example, 0.25 hours is 900 seconds earlier. An empty ns marks a
// cluster-scoped object and leaves namespace out.
json::object FixtureBuilder::meta(const std::string& ns, const std::string& name,
                                  double hours_ago) {
  auto t = std::chrono::system_clock::now() -
           std::chrono::seconds(static_cast<int64_t>(hours_ago * 3600));
  json::object m{{"name", name},
                 {"uid", J::Uid(ns + "/" + name + "#fixture")},
                 {"creationTimestamp", J::Rfc3339(t)}};
  if (!ns.empty()) m["namespace"] = ns;
  return m;
}

// Every parsed object the builder stores passes through here, while bulk pods use PutSerialized
// instead. All of them reach Put with the same third argument.
void FixtureBuilder::put(const std::string& resource, json::object obj) {
  store_.Put(resource, std::move(obj), true);
}

// Later blocks depend on earlier ones: ingresses name the ingress classes and services, and the
// service step lists pods already stored. Reordering the blocks changes what the fixtures contain.
void FixtureBuilder::Build() {
  // Namespaces and nodes.
  for (auto [ns, age] : std::initializer_list<std::pair<const char*, double>>{
           {"default", 2000}, {"kube-system", 2000}, {"shop", 700}, {"monitoring", 300},
           {"empty", 10}}) {
    // Each namespace gets its metadata.name label, the kubernetes finalizer and phase Active, plus
    // a kube-root-ca.crt config map of the same age. The namespace called empty receives nothing
    // else from Build.
    json::object o;
    o["metadata"] = meta("", ns, age);
    J::Obj(o, {"metadata", "labels"})["kubernetes.io/metadata.name"] = ns;
    o["spec"] = json::object{{"finalizers", json::array{"kubernetes"}}};
    o["status"] = json::object{{"phase", "Active"}};
    put("namespaces", std::move(o));
    json::object cm;
    cm["metadata"] = meta(ns, "kube-root-ca.crt", age);
    cm["data"] = json::object{{"ca.crt", "-----BEGIN CERTIFICATE-----\nMIIBkTCB+wIJAKHHIG...\n-----END CERTIFICATE-----\n"}};
    put("configmaps", std::move(cm));
  }
  for (auto [node, ip] : std::initializer_list<std::pair<const char*, const char*>>{
           {"node-1", "172.18.0.2"}, {"node-2", "172.18.0.3"}}) {
    // Both nodes differ only in hostname and address; they share the podCIDR and report Ready.
    // Neither has a gpu label, which keeps pending-demo unschedulable.
    json::object n;
    n["metadata"] = meta("", node, 2000);
    J::Obj(n, {"metadata", "labels"}) =
        json::object{{"kubernetes.io/hostname", node}, {"kubernetes.io/os", "linux"}};
    n["spec"] = json::object{{"podCIDR", "10.244.0.0/24"}};
    n["status"] = json::object{
        {"addresses", json::array{json::object{{"type", "InternalIP"}, {"address", ip}}}},
        {"conditions", json::array{json::object{{"type", "Ready"}, {"status", "True"}}}},
        {"nodeInfo", json::object{{"kubeletVersion", "v1.33.1"}}}};
    put("nodes", std::move(n));
  }
  for (auto [name, ctrl] : std::initializer_list<std::pair<const char*, const char*>>{
           {"nginx", "k8s.io/ingress-nginx"}, {"traefik", "traefik.io/ingress-controller"}}) {
    // These are the classes the shop/web and default-backend-demo ingresses below name in
    // ingressClassName.
    json::object ic;
    ic["metadata"] = meta("", name, 700);
    ic["spec"] = json::object{{"controller", ctrl}};
    put("ingressclasses.networking.k8s.io", std::move(ic));
  }

  // Config maps and secrets.
  {
    // Read by the web template's LOG_LEVEL env var and its config-src volume.
    json::object cm;
    cm["metadata"] = meta("shop", "web-config", 600);
    J::Obj(cm, {"metadata", "labels"})["app"] = "web";
    cm["data"] = json::object{
        {"LOG_LEVEL", "info"},
        {"nginx.conf", "server {\n  listen 8080;\n  location / {\n    root /usr/share/nginx/html;\n  }\n}\n"},
        {"feature-flags.json", "{\"checkout\": true, \"reviews\": false}"}};
    put("configmaps", std::move(cm));
    json::object cm2;
    // app-settings backs kitchen-sink's envFrom with prefix CFG_, its FROM_CM key mode, and its
    // settings and projected volumes.
    cm2["metadata"] = meta("default", "app-settings", 200);
    cm2["data"] = json::object{{"mode", "production"}, {"replicas", "3"}};
    put("configmaps", std::move(cm2));
    json::object cm3;
    cm3["metadata"] = meta("default", "binary-config", 100);
    cm3["data"] = json::object{{"readme.txt", "binary assets below\n"}};
    // binaryData values are base64 text, as the API carries them, while data holds plain strings.
    cm3["binaryData"] = json::object{{"logo.png", "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="},
                                     {"blob.bin", "AAECAwQFBgcICQ=="}};
    put("configmaps", std::move(cm3));
    json::object cm4;
    cm4["metadata"] = meta("kube-system", "coredns", 2000);
    cm4["data"] = json::object{{"Corefile", ".:53 {\n    errors\n    health\n    kubernetes cluster.local in-addr.arpa ip6.arpa\n    forward . /etc/resolv.conf\n    cache 30\n}\n"}};
    put("configmaps", std::move(cm4));
    // The tls type gets tls.crt and tls.key. Every other secret gets the same password and
    // session-key pair, which covers the session-key read from web-secrets and the password read
    // from db-credentials.
    for (auto [ns, name, type] : std::initializer_list<std::tuple<const char*, const char*, const char*>>{
             {"shop", "web-secrets", "Opaque"}, {"shop", "db-credentials", "Opaque"},
             {"shop", "tls-web", "kubernetes.io/tls"}, {"default", "app-secrets", "Opaque"},
             {"default", "db-credentials", "Opaque"}}) {
      json::object s;
      s["metadata"] = meta(ns, name, 500);
      s["type"] = type;
      if (std::string(type) == "kubernetes.io/tls")
        s["data"] = json::object{{"tls.crt", "LS0tLS1CRUdJTi0tLS0t"}, {"tls.key", "LS0tLS1CRUdJTi0tLS0t"}};
      else
        s["data"] = json::object{{"password", "c3LdDEFsWJMiLHS="}, {"session-key", "c2Vzc2lvbg=="}};
      put("secrets", std::move(s));
    }
  }

  // Deployments: "web" is found by app=web, "web-api" only by app.kubernetes.io/name, and
  // "webapp" only by its pods' name prefix.
  auto deployment = [&](const std::string& ns, const std::string& name, int replicas,
                        json::object tmpl, json::object selector, double age) {
    // Stores one Deployment at generation 1 and revision 1, selecting on selector, then hands it
    // to the controller. tmpl is taken by value, so the caller's template is not changed.
    json::object d;
    d["metadata"] = meta(ns, name, age);
    J::Obj(d, {"metadata"})["generation"] = 1;
    // part-of is shop for every deployment in the shop namespace and the deployment's own name
    // elsewhere; for example, default/nginx gets nginx.
    J::Obj(d, {"metadata"})["labels"] = json::object{{"app.kubernetes.io/part-of", ns == "shop" ? "shop" : name}};
    J::Obj(d, {"metadata"})["annotations"] = json::object{{"deployment.kubernetes.io/revision", "1"}};
    // The stored template has a null creationTimestamp, replacing the one simpleTemplate sets.
    J::Obj(tmpl, {"metadata"})["creationTimestamp"] = nullptr;
    d["spec"] = json::object{
        {"replicas", replicas},
        {"selector", json::object{{"matchLabels", selector}}},
        {"template", tmpl},
        {"strategy", json::object{{"type", "RollingUpdate"},
                                  {"rollingUpdate", json::object{{"maxUnavailable", "25%"}, {"maxSurge", "25%"}}}}},
        {"revisionHistoryLimit", 10},
        {"progressDeadlineSeconds", 600}};
    // apiVersion is present only while AddManagedFields runs and is erased before put, so the
    // stored deployment, like the other fixtures, carries no apiVersion.
    d["apiVersion"] = "apps/v1";
    ClusterController::AddManagedFields(d, "kubectl-client-side-apply");
    d.erase("apiVersion");
    put("deployments.apps", std::move(d));
    // ReconcileDeployment gets only the namespace and name, so it runs after put, once the
    // deployment is in the store.
    controller_.ReconcileDeployment(ns, name);
  };
  // One-container pod template; a port of 0 means no ports entry. Its creationTimestamp is taken
  // from a throwaway meta 20 hours back, and only that field of the meta is kept.
  auto simpleTemplate = [this](json::object labels, const std::string& cname, const std::string& image,
                           int port) {
    json::object c{{"name", cname}, {"image", image}};
    if (port) c["ports"] = json::array{json::object{{"containerPort", port}, {"protocol", "TCP"}}};
    return json::object{{"metadata", json::object{{"labels", labels},
                                                  {"creationTimestamp", J::Str(meta("", "x", 20), {"creationTimestamp"})}}},
                        {"spec", json::object{{"containers", json::array{c}}}}};
  };
  // web alone uses the full kWebTemplate, whose labels app=web and tier=frontend include the
  // selector app=web.
  deployment("shop", "web", 2, parseObj(kWebTemplate), json::object{{"app", "web"}}, 500);
  deployment("shop", "web-api", 2,
             simpleTemplate(json::object{{"app.kubernetes.io/name", "web-api"}}, "api",
                            "example.com/shop/api:3.2.1", 8080),
             json::object{{"app.kubernetes.io/name", "web-api"}}, 480);
  deployment("shop", "webapp", 1,
             simpleTemplate(json::object{{"tier", "webapp-frontend"}}, "webapp",
                            "example.com/shop/webapp:1.9.0", 3000),
             json::object{{"tier", "webapp-frontend"}}, 470);
  deployment("default", "nginx", 3,
             simpleTemplate(json::object{{"app", "nginx"}}, "nginx", "nginx:1.27.3", 80),
             json::object{{"app", "nginx"}}, 300);
  deployment("kube-system", "coredns", 2,
             simpleTemplate(json::object{{"k8s-app", "kube-dns"}}, "coredns",
                            "registry.k8s.io/coredns/coredns:v1.11.3", 53),
             json::object{{"k8s-app", "kube-dns"}}, 2000);
  deployment("monitoring", "prometheus", 1,
             simpleTemplate(json::object{{"app", "prometheus"}}, "prometheus",
                            "prom/prometheus:v2.54.1", 9090),
             json::object{{"app", "prometheus"}}, 250);

  // Stateful sets.
  auto statefulset = [&](const std::string& ns, const std::string& name, int replicas,
                         json::object tmpl, bool claims, double age) {
    // Stores one StatefulSet that selects app=name with OrderedReady pod management and reconciles
    // it. When claims is set, it also adds a data claim template and one Bound claim per replica.
    json::object s;
    s["metadata"] = meta(ns, name, age);
    J::Obj(s, {"metadata"})["generation"] = 1;
    J::Obj(s, {"metadata"})["labels"] = json::object{{"app", name}};
    J::Obj(tmpl, {"metadata"})["creationTimestamp"] = nullptr;
    json::object spec{{"replicas", replicas},
                      {"selector", json::object{{"matchLabels", json::object{{"app", name}}}}},
                      {"serviceName", name},
                      {"template", tmpl},
                      {"podManagementPolicy", "OrderedReady"},
                      {"updateStrategy", json::object{{"type", "RollingUpdate"},
                                                      {"rollingUpdate", json::object{{"partition", 0}}}}},
                      {"revisionHistoryLimit", 10},
                      {"persistentVolumeClaimRetentionPolicy",
                       json::object{{"whenDeleted", "Retain"}, {"whenScaled", "Retain"}}}};
    // The claim template is named data, which is also the volume name the db container mounts.
    if (claims)
      spec["volumeClaimTemplates"] = json::array{json::object{
          {"apiVersion", "v1"},
          {"kind", "PersistentVolumeClaim"},
          {"metadata", json::object{{"name", "data"}, {"labels", json::object{{"app", name}}}}},
          {"spec", json::object{{"accessModes", json::array{"ReadWriteOnce"}},
                                {"storageClassName", "standard"},
                                {"resources", json::object{{"requests", json::object{{"storage", "10Gi"}}}}},
                                {"volumeMode", "Filesystem"}}},
          {"status", json::object{{"phase", "Pending"}}}}};
    s["spec"] = std::move(spec);
    put("statefulsets.apps", std::move(s));
    controller_.ReconcileStatefulSet(ns, name);
    // Claims follow the data-<set>-<ordinal> pattern; for example, db with 2 replicas gives
    // data-db-0 and data-db-1. Each is Bound to a volume named pvc- plus J::Uid of the claim name.
    if (claims) {
      for (int i = 0; i < replicas; ++i) {
        json::object pvc;
        std::string pname = "data-" + name + "-" + std::to_string(i);
        pvc["metadata"] = meta(ns, pname, age);
        J::Obj(pvc, {"metadata"})["labels"] = json::object{{"app", name}};
        pvc["spec"] = json::object{{"accessModes", json::array{"ReadWriteOnce"}},
                                   {"storageClassName", "standard"},
                                   {"resources", json::object{{"requests", json::object{{"storage", "10Gi"}}}}},
                                   {"volumeName", "pvc-" + J::Uid(pname)}};
        pvc["status"] = json::object{{"phase", "Bound"},
                                     {"capacity", json::object{{"storage", "10Gi"}}},
                                     {"accessModes", json::array{"ReadWriteOnce"}}};
        put("persistentvolumeclaims", std::move(pvc));
      }
    }
  };
  {
    // c points into db, so the container is edited before db is moved into statefulset.
    json::object db = simpleTemplate(json::object{{"app", "db"}}, "postgres", "postgres:16.4", 5432);
    auto& c = db["spec"].as_object()["containers"].as_array()[0].as_object();
    // POSTGRES_PASSWORD reads key password of db-credentials, one of the secrets created above in
    // shop.
    c["env"] = json::array{json::object{{"name", "POSTGRES_PASSWORD"},
                                        {"valueFrom", json::object{{"secretKeyRef", json::object{{"name", "db-credentials"}, {"key", "password"}}}}}}};
    c["volumeMounts"] = json::array{json::object{{"name", "data"}, {"mountPath", "/var/lib/postgresql/data"}}};
    c["readinessProbe"] = json::object{{"exec", json::object{{"command", json::array{"pg_isready", "-U", "postgres"}}}},
                                       {"periodSeconds", 10}, {"timeoutSeconds", 1},
                                       {"successThreshold", 1}, {"failureThreshold", 3}, {"initialDelaySeconds", 0}};
    // db gets two Bound claims; redis gets none.
    statefulset("shop", "db", 2, std::move(db), true, 650);
    statefulset("default", "redis", 1,
                simpleTemplate(json::object{{"app", "redis"}}, "redis", "redis:7.4", 6379), false, 150);
  }

  // Standalone pods with particular states.
  json::array none;
  {
    // spec.priority is set by hand to go with the spec's priorityClassName. The creationTimestamp
    // is moved to 30 hours back after PodFromTemplate has run.
    json::object tmpl = parseObj(kKitchenSink);
    // none is an empty owner list, so the standalone pods have no ownerReferences.
    auto pod = controller_.PodFromTemplate(tmpl, "default", "kitchen-sink", none);
    J::Obj(pod, {"spec"})["priority"] = 1000000;
    J::Obj(pod, {"metadata"})["creationTimestamp"] = J::Str(meta("default", "x", 30), {"creationTimestamp"});
    put("pods", std::move(pod));
  }
  {
    // Port 0 gives the container no ports. nodeSelector gpu=a100 matches neither node, and
    // nodeName is erased, so the pod stays unscheduled.
    auto tmpl = simpleTemplate(json::object{{"app", "pending-demo"}}, "app", "example.com/big:1.0", 0);
    J::Obj(tmpl, {"spec"})["nodeSelector"] = json::object{{"gpu", "a100"}};
    auto pod = controller_.PodFromTemplate(tmpl, "default", "pending-demo", none);
    J::Obj(pod, {"spec"}).erase("nodeName");
    // The whole status is replaced: phase Pending, BestEffort since the container has no
    // resources, and one PodScheduled False condition dated at creation. The 0/2 in the message
    // matches the two nodes built above.
    pod["status"] = json::object{
        {"phase", "Pending"},
        {"qosClass", "BestEffort"},
        {"conditions", json::array{json::object{
                           {"type", "PodScheduled"}, {"status", "False"}, {"lastProbeTime", nullptr},
                           {"lastTransitionTime", J::Str(pod, {"metadata", "creationTimestamp"})},
                           {"reason", "Unschedulable"},
                           {"message", "0/2 nodes are available: 2 node(s) didn't match Pod's node affinity/selector. preemption: 0/2 nodes are available: 2 Preemption is not helpful for scheduling."}}}}};
    put("pods", std::move(pod));
  }
  // Turns a job-style pod into a finished one: phase Succeeded for exit code 0, otherwise Failed.
  // For example, failed-demo with 1 gets Failed and reason Error. It expects PodFromTemplate's
  // status to hold at least one container status and a conditions array.
  auto finished = [&](const std::string& name, int exit_code) {
    auto tmpl = simpleTemplate(json::object{{"job-name", name}}, "job", "busybox:1.36", 0);
    J::Obj(tmpl, {"spec"})["restartPolicy"] = "Never";
    auto pod = controller_.PodFromTemplate(tmpl, "default", name, none);
    auto& st = pod["status"].as_object();
    st["phase"] = exit_code == 0 ? "Succeeded" : "Failed";
    std::string t = J::Str(pod, {"metadata", "creationTimestamp"});
    // containerID is read from the status PodFromTemplate produced and copied into the terminated
    // state.
    auto& cs = st["containerStatuses"].as_array()[0].as_object();
    cs["ready"] = false;
    cs["started"] = false;
    // startedAt and finishedAt are both the creation time, so the run has zero length.
    cs["state"] = json::object{{"terminated", json::object{{"exitCode", exit_code},
                                                           {"reason", exit_code == 0 ? "Completed" : "Error"},
                                                           {"startedAt", t},
                                                           {"finishedAt", t},
                                                           {"containerID", cs["containerID"]}}}};
    // Only Ready and ContainersReady become False with reason PodCompleted; other conditions keep
    // PodFromTemplate's values.
    for (auto& c : st["conditions"].as_array()) {
      auto type = J::Str(c, {"type"});
      if (type == "Ready" || type == "ContainersReady") {
        c.as_object()["status"] = "False";
        c.as_object()["reason"] = "PodCompleted";
      }
    }
    put("pods", std::move(pod));
  };
  finished("completed-demo", 0);
  finished("failed-demo", 1);
  {
    // Annotation values of different shapes: twelve lines of text, a value with an escape byte and
    // a carriage return, a short one, and a single 150-character line.
    auto tmpl = simpleTemplate(json::object{{"app", "annotated-demo"}}, "app", "busybox:1.36", 0);
    std::string long_value;
    for (int i = 1; i <= 12; ++i)
      long_value += "line " + std::to_string(i) + " of a long annotation that goes on and on\n";
    J::Obj(tmpl, {"metadata"})["annotations"] = json::object{
        {"example.com/notes", long_value},
        {"example.com/escape", "bell\x1b[31mred\r"},
        {"example.com/short", "ok"},
        {"example.com/wide", std::string(150, 'w')}};
    put("pods", controller_.PodFromTemplate(tmpl, "default", "annotated-demo", none));
  }
  {
    // Sets restartCount to 4 and a lastState terminated with exit code 2; the current state stays
    // as PodFromTemplate set it.
    auto tmpl = simpleTemplate(json::object{{"app", "crashloop-demo"}}, "app", "example.com/flaky:0.3", 0);
    auto pod = controller_.PodFromTemplate(tmpl, "default", "crashloop-demo", none);
    auto& cs = pod["status"].as_object()["containerStatuses"].as_array()[0].as_object();
    cs["restartCount"] = 4;
    std::string t = J::Str(pod, {"metadata", "creationTimestamp"});
    cs["lastState"] = json::object{{"terminated", json::object{{"exitCode", 2},
                                                               {"reason", "Error"},
                                                               {"startedAt", t},
                                                               {"finishedAt", t},
                                                               {"containerID", cs["containerID"]}}}};
    put("pods", std::move(pod));
  }
  {
    // Phase Pending with the container waiting in ImagePullBackOff; only the first container
    // status is changed.
    auto tmpl = simpleTemplate(json::object{{"app", "waiting-demo"}}, "app", "example.com/missing:404", 0);
    auto pod = controller_.PodFromTemplate(tmpl, "default", "waiting-demo", none);
    auto& st = pod["status"].as_object();
    st["phase"] = "Pending";
    auto& cs = st["containerStatuses"].as_array()[0].as_object();
    cs["ready"] = false;
    cs["started"] = false;
    cs["state"] = json::object{{"waiting", json::object{{"reason", "ImagePullBackOff"},
                                                        {"message", "Back-off pulling image \"example.com/missing:404\""}}}};
    put("pods", std::move(pod));
  }

  // Services with endpoints and endpoint slices behind them.
  auto service = [&](const std::string& ns, const std::string& name, json::object selector,
                     int port, int target, bool headless) {
    // Stores a ClusterIP service, an Endpoints object with the same name, and an EndpointSlice
    // named from it, all 600 hours old.
    json::object s;
    s["metadata"] = meta(ns, name, 600);
    // The address is hashed from h = J::Fnv(ns + name): the third octet is h % 200 and the fourth
    // is 1 + h % 250, so h = 1234 gives 10.96.34.235. Headless services get None in both clusterIP
    // and clusterIPs.
    uint64_t h = J::Fnv(ns + name);
    std::string cip = headless ? "None" : "10.96." + std::to_string(h % 200) + "." + std::to_string(1 + h % 250);
    json::object spec{{"type", "ClusterIP"},
                      {"clusterIP", cip},
                      {"clusterIPs", json::array{cip}},
                      {"ipFamilies", json::array{"IPv4"}},
                      {"ipFamilyPolicy", "SingleStack"},
                      {"sessionAffinity", "None"},
                      {"internalTrafficPolicy", "Cluster"},
                      {"ports", json::array{json::object{{"name", "http"}, {"port", port}, {"protocol", "TCP"}, {"targetPort", target}}}}};
    // An empty selector leaves spec.selector out, as with default/kubernetes.
    if (!selector.empty()) spec["selector"] = selector;
    s["spec"] = std::move(spec);
    s["status"] = json::object{{"loadBalancer", json::object()}};
    put("services", std::move(s));
    LabelSelector sel;
    std::string err, text;
    // The selector becomes k=v text joined by commas for LabelSelector::Parse, for example
    // app=web. Every selector value must be a JSON string, or as_string throws.
    for (auto& [k, v] : selector) text += (text.empty() ? "" : ",") + std::string(k) + "=" + std::string(v.as_string());
    sel.Parse(text, err);
    json::array addrs, eps;
    // Only Running pods of the same namespace whose labels match become endpoints. A service with
    // no selector matches none, so it gets an Endpoints object without subsets and a slice with an
    // empty endpoints list.
    for (auto& p : store_.ListObjects("pods", ns, [&](const StoredObject& o) {
           return !selector.empty() && sel.Matches(o.labels) && o.phase == "Running";
         })) {
      std::string ip = J::Str(p, {"status", "podIP"});
      json::object target_ref{{"kind", "Pod"}, {"namespace", ns}, {"name", J::Str(p, {"metadata", "name"})},
                              {"uid", J::Str(p, {"metadata", "uid"})}};
      // Both lists take the pod IP, its node and a targetRef; every slice endpoint is marked ready
      // and serving.
      addrs.push_back(json::object{{"ip", ip}, {"nodeName", J::Str(p, {"spec", "nodeName"})}, {"targetRef", target_ref}});
      eps.push_back(json::object{{"addresses", json::array{ip}},
                                 {"conditions", json::object{{"ready", true}, {"serving", true}, {"terminating", false}}},
                                 {"nodeName", J::Str(p, {"spec", "nodeName"})},
                                 {"targetRef", target_ref}});
    }
    json::object e;
    e["metadata"] = meta(ns, name, 600);
    J::Obj(e, {"metadata"})["labels"] = json::object{{"app", name}};
    // Endpoints and slice ports carry the target port, not the service port; for shop/web that is
    // 8080.
    if (!addrs.empty())
      e["subsets"] = json::array{json::object{
          {"addresses", addrs},
          {"ports", json::array{json::object{{"name", "http"}, {"port", target}, {"protocol", "TCP"}}}}}};
    put("endpoints", std::move(e));
    json::object sl;
    // The slice name is the service name plus J::SafeSuffix of the same hash, with generateName
    // set to the matching prefix.
    sl["metadata"] = meta(ns, name + "-" + J::SafeSuffix(h, 5), 600);
    J::Obj(sl, {"metadata"})["labels"] = json::object{{"kubernetes.io/service-name", name},
                                                       {"endpointslice.kubernetes.io/managed-by", "endpointslice-controller.k8s.io"}};
    J::Obj(sl, {"metadata"})["generateName"] = name + "-";
    sl["addressType"] = "IPv4";
    sl["endpoints"] = eps;
    sl["ports"] = json::array{json::object{{"name", "http"}, {"port", target}, {"protocol", "TCP"}}};
    put("endpointslices.discovery.k8s.io", std::move(sl));
  };
  // kubernetes has no selector and maps port 443 to 6443.
  service("default", "kubernetes", {}, 443, 6443, false);
  service("default", "nginx", json::object{{"app", "nginx"}}, 80, 80, false);
  service("shop", "web", json::object{{"app", "web"}}, 80, 8080, false);
  service("shop", "web-api", json::object{{"app.kubernetes.io/name", "web-api"}}, 8080, 8080, false);
  service("shop", "webapp", json::object{{"tier", "webapp-frontend"}}, 80, 3000, false);
  // db is headless; its endpoints are the Running pods of the db stateful set.
  service("shop", "db", json::object{{"app", "db"}}, 5432, 5432, true);
  service("kube-system", "kube-dns", json::object{{"k8s-app", "kube-dns"}}, 53, 53, false);

  // Ingresses.
  {
    // shop/web has TLS for two hosts with the tls-web secret and routes / and /api to web and
    // web-api. A second host reaches webapp by port name, and status holds a load balancer IP.
    json::object i;
    i["metadata"] = meta("shop", "web", 400);
    J::Obj(i, {"metadata"})["annotations"] = json::object{{"nginx.ingress.kubernetes.io/rewrite-target", "/"}};
    i["spec"] = parseObj(R"({"ingressClassName": "nginx",
      "tls": [{"hosts": ["shop.example.com", "www.shop.example.com"], "secretName": "tls-web"}],
      "rules": [{"host": "shop.example.com", "http": {"paths": [
          {"path": "/", "pathType": "Prefix", "backend": {"service": {"name": "web", "port": {"number": 80}}}},
          {"path": "/api", "pathType": "Prefix", "backend": {"service": {"name": "web-api", "port": {"number": 8080}}}}]}},
        {"host": "app.shop.example.com", "http": {"paths": [
          {"path": "/", "pathType": "ImplementationSpecific", "backend": {"service": {"name": "webapp", "port": {"name": "http"}}}}]}}]})");
    i["status"] = parseObj(R"({"loadBalancer": {"ingress": [{"ip": "172.18.0.10"}]}})");
    put("ingresses.networking.k8s.io", std::move(i));
    // default-backend-demo has only a default backend to nginx and uses class traefik.
    json::object d;
    d["metadata"] = meta("default", "default-backend-demo", 90);
    d["spec"] = parseObj(R"({"ingressClassName": "traefik",
      "defaultBackend": {"service": {"name": "nginx", "port": {"number": 80}}}})");
    d["status"] = parseObj(R"({"loadBalancer": {}})");
    put("ingresses.networking.k8s.io", std::move(d));
    // sni-demo has no class and a TLS entry without secretName. It has a resource backend, a
    // backend to missing-svc, which no fixture creates, and a rule with a host but no http paths.
    json::object s;
    s["metadata"] = meta("default", "sni-demo", 80);
    s["spec"] = parseObj(R"({
      "tls": [{"hosts": ["sni.example.com"]}],
      "rules": [{"http": {"paths": [
          {"path": "/static", "pathType": "Prefix", "backend": {"resource": {"apiGroup": "k8s.example.com", "kind": "StorageBucket", "name": "static-assets"}}},
          {"path": "/", "pathType": "Prefix", "backend": {"service": {"name": "missing-svc", "port": {"number": 80}}}}]}},
        {"host": "nopaths.example.com"}]})");
    s["status"] = parseObj(R"({"loadBalancer": {}})");
    put("ingresses.networking.k8s.io", std::move(s));
  }
}

// Adds count Running pods spread over ten namespaces, load-0 to load-9, with 50 replica sets per
// namespace, without building each pod as a parsed object.
void FixtureBuilder::AddBulkPods(int count) {
  // A zero or negative count adds nothing, not even the namespaces.
  if (count <= 0) return;
  const int kNamespaces = 10;
  // For any positive count, all ten namespaces are written on every call.
  for (int n = 0; n < kNamespaces; ++n) {
    json::object o;
    std::string ns = "load-" + std::to_string(n);
    o["metadata"] = meta("", ns, 48);
    J::Obj(o, {"metadata", "labels"})["kubernetes.io/metadata.name"] = ns;
    o["spec"] = json::object{{"finalizers", json::array{"kubernetes"}}};
    o["status"] = json::object{{"phase", "Active"}};
    put("namespaces", std::move(o));
  }
  std::map<std::string, std::string> prototypes;
  json::object tmpl = parseObj(kWebTemplate);
  // A little smaller than the web pods, to land at the usual 6-8 KB per pod.
  auto& first = tmpl["spec"].as_object()["containers"].as_array()[0].as_object();
  first.erase("env");
  first.erase("readinessProbe");
  tmpl["metadata"].as_object().erase("annotations");
  // Pod i lands in namespace i % 10 and group (i / 10) % 50. For example, i = 123 gives load-3 and
  // svc-12, and i = 623 gives the same pair again.
  for (int i = 0; i < count; ++i) {
    std::string ns = "load-" + std::to_string(i % kNamespaces);
    int group = (i / kNamespaces) % 50;
    std::string app = "svc-" + std::to_string(group);
    // The replica set name depends only on namespace and app, so all pods of one namespace and
    // group share it. They also share its pod-template-hash, which is the part of rs after the app
    // name and the dash.
    std::string rs = app + "-" + J::SafeSuffix(J::Fnv(ns + app), 10);
    json::object t = tmpl;
    auto& labels = J::Obj(t, {"metadata", "labels"});
    labels = json::object{{"app", app}, {"tier", "backend"}, {"pod-template-hash", rs.substr(app.size() + 1)}};
    json::object owner{{"apiVersion", "apps/v1"},
                       {"kind", "ReplicaSet"},
                       {"name", rs},
                       {"uid", J::Uid(ns + "/" + rs)},
                       {"controller", true},
                       {"blockOwnerDeletion", true}};
    // Pod names vary with i through J::Fnv of its decimal text.
    std::string name = rs + "-" + J::SafeSuffix(J::Fnv(std::to_string(i)), 5);
    // Building a pod from scratch is slow at 50,000: serialize one per replica set with
    // placeholders and vary the text.
    auto proto = prototypes.find(rs);
    // At most 500 prototypes exist, ten namespaces times 50 groups. The first pod of each set
    // fixes the creationTimestamp, 24 + group % 24 hours back, for every pod built from that text.
    if (proto == prototypes.end()) {
      J::Obj(t, {"metadata"})["creationTimestamp"] = J::Str(meta(ns, name, 24 + group % 24), {"creationTimestamp"});
      json::object pod = controller_.PodFromTemplate(t, ns, "@@NAME@@", json::array{owner});
      pod["metadata"].as_object()["uid"] = "@@UID@@";
      // In the text handed to PutSerialized, resourceVersion holds
      // ObjectStore::kResourceVersionMark instead of a real version.
      pod["metadata"].as_object()["resourceVersion"] = ObjectStore::kResourceVersionMark;
      pod["status"].as_object()["podIP"] = "@@IP@@";
      pod["status"].as_object()["podIPs"] = json::array{json::object{{"ip", "@@IP@@"}}};
      proto = prototypes.emplace(rs, json::serialize(pod)).first;
    }
    // The IP comes from i: second octet 244 + i / 60000, third octet (i / 250) % 240, fourth octet
    // 2 + i % 250. i = 123 gives 10.244.0.125. Since 250 times 240 is 60000, i = 60000 starts over
    // at 10.245.0.2.
    std::string ip = "10.24" + std::to_string(4 + i / 60000) + "." + std::to_string((i / 250) % 240) + "." +
                     std::to_string(2 + i % 250);
    std::string text = proto->second;
    auto subst = [&text](const std::string& mark, const std::string& value) {
      // Replaces every occurrence, searching from the start of the text each time.
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    };
    subst("@@NAME@@", name);
    subst("@@UID@@", J::Uid(ns + "/" + name));
    subst("@@IP@@", ip);
    // PutSerialized gets no parsed object, so namespace, name, phase, labels and node are supplied
    // separately. The labels come from this pod's template copy and are the same for all pods of
    // one set.
    StoredObject so;
    so.ns = ns;
    so.name = name;
    so.phase = "Running";
    for (auto& [k, v] : labels) so.labels.emplace_back(std::string(k), std::string(v.as_string()));
    // nodeFor is called with the same placeholder name that was passed to PodFromTemplate for the
    // prototype.
    so.node_name = controller_.nodeFor("@@NAME@@");
    store_.PutSerialized("pods", std::move(so), std::move(text));
  }
}

namespace {

// Converts a parsed YAML node into a JSON value; map keys are always read as strings.
json::value yamlToJson(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map: {
      json::object o;
      for (const auto& kv : n) o[kv.first.as<std::string>()] = yamlToJson(kv.second);
      return o;
    }
    case YAML::NodeType::Sequence: {
      json::array a;
      for (const auto& e : n) a.push_back(yamlToJson(e));
      return a;
    }
    case YAML::NodeType::Scalar: {
      const std::string& s = n.Scalar();
      // Quoted scalars carry the tag !, and explicit !!str carries the full tag, so both stay
      // strings even when they look like numbers, as with a quoted 8080.
      if (n.Tag() == "!" || n.Tag() == "tag:yaml.org,2002:str") return json::string(s);
      // Only these exact spellings become booleans or null; yes, TRUE and Null stay strings.
      if (s == "true" || s == "True") return true;
      if (s == "false" || s == "False") return false;
      if (s == "null" || s == "~") return nullptr;
      // A number must start with a digit or a minus sign. 8080 and -3 become integers, and 1.5 and
      // 1e3 become doubles. Text that neither parse consumes fully stays a string, such as 100m or
      // 1.2.3. So does 0x10, which contains none of the characters . e E.
      if (!s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-')) {
        char* end = nullptr;
        long long v = std::strtoll(s.c_str(), &end, 10);
        if (end && *end == '\0') return v;
        double d = std::strtod(s.c_str(), &end);
        if (end && *end == '\0' && s.find_first_of(".eE") != std::string::npos) return d;
      }
      return json::string(s);
    }
    default:
      // Null and undefined nodes become JSON null.
      return nullptr;
  }
}

}  // namespace

// Adds one manifest object after filling defaults; on failure it sets error and returns false. A
// kind ending in List that has items is expanded recursively: non-object items are skipped, and
// expansion stops at the first failing item, with earlier items already stored.
bool FixtureBuilder::Add(json::object obj, std::string& error) {
  std::string kind = J::Str(obj, {"kind"});
  if (kind.ends_with("List") && obj.contains("items")) {
    for (auto& item : obj["items"].as_array())
      if (item.is_object() && !Add(item.as_object(), error)) return false;
    return true;
  }
  // An unknown kind fails before anything is stored.
  const ResourceInfo* info = ResourceTable::ByKind(kind);
  if (!info) {
    error = "unknown kind \"" + kind + "\"";
    return false;
  }
  std::string name = J::Str(obj, {"metadata", "name"});
  if (name.empty()) {
    error = "object of kind " + kind + " without metadata.name";
    return false;
  }
  auto& md = J::Obj(obj, {"metadata"});
  // Cluster-scoped kinds get an empty namespace whatever metadata says. A namespaced object
  // without a namespace goes into default, which is also written back into its metadata.
  std::string ns = info->namespaced ? J::Str(obj, {"metadata", "namespace"}) : "";
  if (info->namespaced && ns.empty()) md["namespace"] = ns = "default";
  // Defaults: uid from J::Uid over ns/name#kind, for example default/web#Deployment, and a
  // creationTimestamp one hour before now. Values already present are kept.
  if (!md.contains("uid")) md["uid"] = J::Uid(ns + "/" + name + "#" + kind);
  if (!md.contains("creationTimestamp"))
    md["creationTimestamp"] = J::Rfc3339(std::chrono::system_clock::now() - std::chrono::hours(1));
  // A Pod with no status is treated as a template and replaced by the pod PodFromTemplate builds,
  // keeping its ownerReferences when they form an array. A Pod that has a status is stored as
  // written.
  if (kind == "Pod" && !obj.contains("status")) {
    json::object pod = controller_.PodFromTemplate(obj, ns, name,
                                                   md.contains("ownerReferences") && md["ownerReferences"].is_array()
                                                       ? md["ownerReferences"].as_array()
                                                       : json::array{});
    obj = std::move(pod);
  }
  // A missing namespace is created, one hour old, with only metadata and phase Active. Build's
  // namespaces also carry the name label and finalizer.
  if (info->namespaced && !store_.GetText("namespaces", "", ns)) {
    json::object n;
    n["metadata"] = meta("", ns, 1);
    n["status"] = json::object{{"phase", "Active"}};
    put("namespaces", std::move(n));
  }
  put(info->qualified(), std::move(obj));
  // As in Build, workloads are reconciled only after they are stored.
  if (kind == "Deployment") controller_.ReconcileDeployment(ns, name);
  if (kind == "StatefulSet") controller_.ReconcileStatefulSet(ns, name);
  return true;
}

// Loads every .yaml, .yml and .json entry directly inside dir, not in subfolders, and stops at the
// first error, which is prefixed with the file path. Objects from earlier files stay stored.
bool FixtureBuilder::LoadDir(const std::string& dir, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) {
    auto ext = it->path().extension().string();
    if (ext == ".yaml" || ext == ".yml" || ext == ".json") files.push_back(it->path());
  }
  if (ec) {
    error = "cannot read fixture folder " + dir + ": " + ec.message();
    return false;
  }
  // Files load in sorted path order, so their objects, and any reconciling they trigger, come in
  // the same order on every run.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    // A file that cannot be opened reads as empty text, which is invalid JSON for .json and holds
    // no documents for YAML.
    std::ifstream in(f);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    try {
      if (f.extension() == ".json") {
        boost::system::error_code jec;
        json::value v = json::parse(text, jec);
        // A JSON file holds one object, which may itself be a List.
        if (jec || !v.is_object()) {
          error = f.string() + ": invalid JSON";
          return false;
        }
        if (!Add(v.as_object(), error)) {
          error = f.string() + ": " + error;
          return false;
        }
      } else {
        for (const auto& doc : YAML::LoadAll(text)) {
          // A YAML file may hold several documents; any document that is not a map is skipped.
          if (!doc.IsMap()) continue;
          if (!Add(yamlToJson(doc).as_object(), error)) {
            error = f.string() + ": " + error;
            return false;
          }
        }
      }
    } catch (const std::exception& e) {
      // Parse errors from yaml-cpp and conversion errors from boost::json arrive here as
      // exceptions and are reported like other failures.
      error = f.string() + ": " + e.what();
      return false;
    }
  }
  return true;
}

}  // namespace tavrin::sim

/*
 * Tests the describer table and each describer's read pattern against FakeFetcher, an in-memory
 * ObjectFetcher. Its Get and List answer from keyed tables, fail with a 500 for keys listed in
 * failures, and otherwise return a 404 NotFound. Every request key is recorded, so tests can
 * assert which reads happened and in what order. The cases cover which group and kind pairs are
 * served, a missing object, optional versus fatal related lists, per-backend errors in ingress
 * text, the v1beta1 ingress fallback, and ParseBody rejecting non-object bodies.
 */
#include "backend/describe/kind_describers.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <vector>

namespace tavrin::describe {
namespace {

// Answers reads from tables and records every request.
class FakeFetcher : public ObjectFetcher {
 public:
  // Get keys include the version, so a v1 and a v1beta1 object with the same name are separate
  // entries.
  std::map<std::string, json::value> objects;  // "version/plural/ns/name"
  // List keys omit the version and put the selector string after '?', exactly as the describer
  // built it.
  std::map<std::string, json::value> lists;    // "plural/ns?selector"
  // Checked before either table, so a failure overrides a stored object under the same key.
  std::map<std::string, std::string> failures; // key of either table -> error message
  // Every key asked for, in order, including the ones that failed or were missing.
  std::vector<std::string> requests;

  kube::Result<json::value> Get(const kube::ResourceKind& kind, std::string_view ns,
                                std::string_view name) override {
    std::string key = std::string(kind.version) + "/" + std::string(kind.plural) + "/" + std::string(ns) + "/" +
                      std::string(name);
    return answer(key, objects);
  }
  kube::Result<json::value> List(const kube::ResourceKind& kind, std::string_view ns,
                                 std::string_view selector) override {
    std::string key = std::string(kind.plural) + "/" + std::string(ns) + "?" + std::string(selector);
    return answer(key, lists);
  }

 private:
  kube::Result<json::value> answer(const std::string& key, const std::map<std::string, json::value>& table) {
    requests.push_back(key);
    // A configured failure gives status 500 with its message, which the ingress test expects to
    // see quoted in the text.
    if (auto f = failures.find(key); f != failures.end()) return kube::MakeError(f->second, 500);
    if (auto it = table.find(key); it != table.end()) return it->second;
    // The not-found message quotes the full key, and the ingress tests match it verbatim.
    return kube::MakeError("\"" + key + "\" not found", 404, "NotFound");
  }
};

json::value J(std::string_view s) { return json::parse(s); }

TEST(DescriberTableTest, ServesExactlyTheFiveKinds) {
  auto f = std::make_shared<FakeFetcher>();
  for (auto [group, kind] : {std::pair{"", "ConfigMap"}, std::pair{"", "Pod"}, std::pair{"apps", "Deployment"},
                             std::pair{"apps", "StatefulSet"}, std::pair{"networking.k8s.io", "Ingress"}}) {
    EXPECT_NE(DescriberOver(group, kind, f), nullptr) << group << "/" << kind;
  }
  // Lookups are exact: a known kind under another group, or written in lowercase, is not served.
  for (auto [group, kind] : {std::pair{"", "Secret"}, std::pair{"apps", "Pod"}, std::pair{"", "Deployment"},
                             std::pair{"extensions", "Ingress"}, std::pair{"", "pod"}}) {
    EXPECT_EQ(DescriberOver(group, kind, f), nullptr) << group << "/" << kind;
  }
  EXPECT_EQ(DescriberOver("", "Pod", nullptr), nullptr);
}

TEST(DescriberTest, MissingObjectIsAnError) {
  auto f = std::make_shared<FakeFetcher>();
  auto r = DescriberOver("", "Pod", f)->Describe("default", "gone");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 404);
}

TEST(DescriberTest, DeploymentReplicaSetsAreOptional) {
  auto f = std::make_shared<FakeFetcher>();
  f->objects["v1/deployments/ns/web"] = J(R"({"metadata":{"name":"web","namespace":"ns","uid":"d1"},
      "spec":{"replicas":2,"selector":{"matchLabels":{"app":"web"}},
              "template":{"metadata":{"labels":{"app":"web"}},"spec":{"containers":[{"name":"c","image":"i"}]}}}})");
  // The list key carries the selector rendered from matchLabels as "app=web". web-1 is expected as
  // the old set and web-2 as the new one. web-0, with zero replicas, and stranger, whose
  // controller uid is not d1, must not appear.
  f->lists["replicasets/ns?app=web"] = J(R"({"items":[
      {"metadata":{"name":"web-1","creationTimestamp":"2024-01-01T00:00:00Z","ownerReferences":[{"controller":true,"uid":"d1"}]},
       "spec":{"replicas":1,"template":{"metadata":{"labels":{"app":"web","pod-template-hash":"1"}},"spec":{"containers":[{"name":"c","image":"old"}]}}},
       "status":{"replicas":1}},
      {"metadata":{"name":"web-2","creationTimestamp":"2024-01-02T00:00:00Z","ownerReferences":[{"controller":true,"uid":"d1"}]},
       "spec":{"replicas":2,"template":{"metadata":{"labels":{"app":"web","pod-template-hash":"2"}},"spec":{"containers":[{"name":"c","image":"i"}]}}},
       "status":{"replicas":2}},
      {"metadata":{"name":"web-0","creationTimestamp":"2023-01-02T00:00:00Z","ownerReferences":[{"controller":true,"uid":"d1"}]},
       "spec":{"replicas":0,"template":{}},"status":{}},
      {"metadata":{"name":"stranger","ownerReferences":[{"controller":true,"uid":"other"}]},
       "spec":{"replicas":5,"template":{"metadata":{"labels":{"app":"web"}},"spec":{"containers":[{"name":"c","image":"i"}]}}}}]})");
  auto text = DescriberOver("apps", "Deployment", f)->Describe("ns", "web");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("OldReplicaSets:    web-1 (1/1 replicas created)\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("NewReplicaSet:     web-2 (2/2 replicas created)\n"), std::string::npos) << *text;
  EXPECT_EQ(text->find("stranger"), std::string::npos);
  EXPECT_EQ(text->find("web-0"), std::string::npos);

  // With the list failing, the describe still succeeds and still starts with Name:, but prints no
  // replica set lines.
  f->failures["replicasets/ns?app=web"] = "forbidden";
  text = DescriberOver("apps", "Deployment", f)->Describe("ns", "web");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("ReplicaSet"), std::string::npos) << *text;
  EXPECT_EQ(text->rfind("Name:", 0), 0u);
}

TEST(DescriberTest, StatefulSetPodListFailureIsFatalAndOnlyOwnedPodsCount) {
  auto f = std::make_shared<FakeFetcher>();
  f->objects["v1/statefulsets/ns/db"] = J(R"({"metadata":{"name":"db","namespace":"ns","uid":"s1"},
      "spec":{"replicas":3,"selector":{"matchLabels":{"app":"db"}},"template":{}}})");
  // Of these five pods, only the three controller-owned by s1 count, giving Running 1, Waiting 1
  // (the Pending one) and Failed 1. The pod with controller false and the pod with no owners are
  // left out, so Running is 1, not 3.
  f->lists["pods/ns?app=db"] = J(R"({"items":[
      {"metadata":{"ownerReferences":[{"controller":true,"uid":"s1"}]},"status":{"phase":"Running"}},
      {"metadata":{"ownerReferences":[{"controller":true,"uid":"s1"}]},"status":{"phase":"Pending"}},
      {"metadata":{"ownerReferences":[{"controller":true,"uid":"s1"}]},"status":{"phase":"Failed"}},
      {"metadata":{"ownerReferences":[{"controller":false,"uid":"s1"}]},"status":{"phase":"Running"}},
      {"metadata":{},"status":{"phase":"Running"}}]})");
  auto text = DescriberOver("apps", "StatefulSet", f)->Describe("ns", "db");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Pods Status:        1 Running / 1 Waiting / 0 Succeeded / 1 Failed\n"), std::string::npos)
      << *text;
  EXPECT_TRUE(std::regex_search(*text, std::regex("\nVolume Claims: +<none>\n"))) << *text;

  // For stateful sets the pod list is fatal, unlike the replica set list for deployments.
  f->failures["pods/ns?app=db"] = "boom";
  EXPECT_FALSE(DescriberOver("apps", "StatefulSet", f)->Describe("ns", "db"));
}

TEST(DescriberTest, IngressBackendsShowTheirOwnReadErrors) {
  auto f = std::make_shared<FakeFetcher>();
  // There are four backends. good resolves fully, noslices fails at the slice list, nosvc has an
  // empty slice list but no Service object, and the last is a resource backend with no service at
  // all.
  f->objects["v1/ingresses/ns/ing"] = J(R"({"metadata":{"name":"ing","namespace":"ns"},"spec":{"rules":[
      {"host":"a.example","http":{"paths":[
        {"path":"/","backend":{"service":{"name":"good","port":{"number":80}}}},
        {"path":"/x","backend":{"service":{"name":"noslices","port":{"name":"http"}}}},
        {"path":"/y","backend":{"service":{"name":"nosvc","port":{"number":81}}}},
        {"path":"/z","backend":{"resource":{"apiGroup":"k8s.example.com","kind":"Bucket","name":"b"}}}]}}]}})");
  f->lists["endpointslices/ns?kubernetes.io/service-name=good"] = J(R"({"items":[{"ports":[{"name":"web","port":8080}],
      "endpoints":[{"addresses":["10.0.0.1"]},{"addresses":["fd00::1"]}]}]})");
  f->objects["v1/services/ns/good"] = J(R"({"spec":{"ports":[{"name":"web","port":80}]}})");
  f->failures["endpointslices/ns?kubernetes.io/service-name=noslices"] = "slices are forbidden";
  f->lists["endpointslices/ns?kubernetes.io/service-name=nosvc"] = J(R"({"items":[]})");
  auto text = DescriberOver("networking.k8s.io", "Ingress", f)->Describe("ns", "ing");
  ASSERT_TRUE(text);
  // Service port 80, named web, maps to the slice port named web, 8080, and the IPv6 address is
  // bracketed before its port.
  EXPECT_NE(text->find("good:80 (10.0.0.1:8080,[fd00::1]:8080)\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("noslices:http (<error: slices are forbidden>)\n"), std::string::npos) << *text;
  // The slices of nosvc were listed, so its Service read happened, and the resulting 404 message
  // is quoted.
  EXPECT_NE(text->find("nosvc:81 (<error: \"v1/services/ns/nosvc\" not found>)\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("APIGroup: k8s.example.com, Kind: Bucket, Name: b\n"), std::string::npos) << *text;
  // The service behind failed slices is not read at all.
  EXPECT_EQ(std::count(f->requests.begin(), f->requests.end(), "v1/services/ns/noslices"), 0);
}

TEST(DescriberTest, IngressFallsBackToV1beta1) {
  auto f = std::make_shared<FakeFetcher>();
  // Only the v1beta1 object exists, so the v1 Get must 404 before the fallback. The services come
  // from serviceName, including the one in the default backend.
  f->objects["v1beta1/ingresses/ns/old"] = J(R"({"metadata":{"name":"old","namespace":"ns"},"spec":{
      "backend":{"serviceName":"def","servicePort":8080},
      "rules":[{"http":{"paths":[{"path":"/p","backend":{"serviceName":"svc","servicePort":"http"}}]}}]}})");
  f->lists["endpointslices/ns?kubernetes.io/service-name=def"] = J(R"({"items":[]})");
  f->objects["v1/services/ns/def"] = J(R"({"spec":{}})");
  f->lists["endpointslices/ns?kubernetes.io/service-name=svc"] = J(R"({"items":[]})");
  f->objects["v1/services/ns/svc"] = J(R"({"spec":{}})");
  auto text = DescriberOver("networking.k8s.io", "Ingress", f)->Describe("ns", "old");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Default backend:  def:8080 (<none>)\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("/p   svc:http (<none>)\n"), std::string::npos) << *text;
  // The v1 read is always attempted first.
  EXPECT_EQ(f->requests.front(), "v1/ingresses/ns/old");

  auto missing = DescriberOver("networking.k8s.io", "Ingress", f)->Describe("ns", "none");
  ASSERT_FALSE(missing);
  // When both versions are missing, the returned error is the v1beta1 one.
  EXPECT_EQ(missing.error().message, "\"v1beta1/ingresses/ns/none\" not found");
}

TEST(ParseBodyTest, NonJsonIsAnErrorNotACrash) {
  EXPECT_FALSE(ParseBody(std::string("<html>")));
  // A JSON array parses but is still rejected, and so is an error result passed in.
  EXPECT_FALSE(ParseBody(std::string("[1,2]")));
  EXPECT_FALSE(ParseBody(kube::Result<std::string>(kube::MakeError("down"))));
  EXPECT_TRUE(ParseBody(std::string("{}")));
}

}  // namespace
}  // namespace tavrin::describe

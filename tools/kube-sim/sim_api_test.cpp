/*
 * End-to-end tests that start the simulator as a separate process and call it with a client built
 * from its CA file and a user's token. They check that its answers take the API server's shapes:
 * status codes and Status bodies, list kinds, selectors, paging, gzip, pod logs, the admin fault
 * and log hooks, and write semantics. SimApiTest shares one simulator across its read-mostly
 * cases, so those cases must leave its objects as they found them. The writes test starts its own
 * simulator with a short grace period.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/kube-sim/sim_process.h"
#include "tools/kube-sim/sim_test_client.h"

namespace tavrin::testing {
namespace {
namespace json = boost::json;

// One simulator for the read-mostly cases; tests that change objects use their own.
class SimApiTest : public ::testing::Test {
 protected:
  // --pods 300 provides the 300 bulk pods that the listing test counts.
  static void SetUpTestSuite() { sim_ = new SimProcess({"--pods", "300", "--log-rate", "50"}); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // An empty user sends no token at all, for the anonymous case; any other name reads that user's
  // token from the kubeconfig.
  SimTestClient client(const std::string& user = "sim-token") const {
    return SimTestClient(sim_->port(), sim_->dir() + "/ca.crt",
                         user.empty() ? "" : SimTestClient::TokenOf(sim_->kubeconfig(), user));
  }
  static json::object parse(const std::string& s) { return json::parse(s).as_object(); }
  static SimProcess* sim_;
};
SimProcess* SimApiTest::sim_ = nullptr;

TEST_F(SimApiTest, WritesKubeconfigWithEveryContextAndFilesBeside) {
  ASSERT_TRUE(sim_->ok());
  for (const char* f : {"kubeconfig", "ca.crt", "client.crt", "client.key", "token", "exec-token"})
    EXPECT_TRUE(std::filesystem::exists(sim_->dir() + "/" + f)) << f;
  std::ifstream in(sim_->kubeconfig());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Each context name is searched with its "name: " prefix and trailing newline, so "sim" cannot
  // match inside "sim-token".
  for (const char* ctx : {"name: sim\n", "name: sim-token\n", "name: sim-files\n", "name: sim-exec\n",
                          "name: sim-restricted\n", "name: Sim-Upper\n", "name: admin@sim\n",
                          "name: sim-down\n"})
    EXPECT_NE(text.find(ctx), std::string::npos) << ctx;
}

TEST_F(SimApiTest, AuthenticationAndAuthorization) {
  // Both a missing token and an unknown one get 401, not 403.
  auto anon = client("").Get("/api/v1/pods");
  EXPECT_EQ(anon.status, 401);
  EXPECT_EQ(parse(anon.body)["reason"], "Unauthorized");
  SimTestClient wrong(sim_->port(), sim_->dir() + "/ca.crt", "not-a-token");
  EXPECT_EQ(wrong.Get("/api/v1/pods").status, 401);

  // viewer may list pods and ingresses but not deployments or secrets. Messages follow the
  // server's wording: "at the cluster scope" for cluster-wide paths, the namespace otherwise, and
  // the quoted name for a single-object get.
  auto viewer = client("viewer");
  EXPECT_EQ(viewer.Get("/api/v1/pods").status, 200);
  EXPECT_EQ(viewer.Get("/apis/networking.k8s.io/v1/ingresses").status, 200);
  struct Case {
    std::string path, message;
  } cases[] = {
      {"/apis/apps/v1/deployments",
       "deployments.apps is forbidden: User \"viewer\" cannot list resource \"deployments\" in API "
       "group \"apps\" at the cluster scope"},
      {"/api/v1/namespaces/shop/secrets",
       "secrets is forbidden: User \"viewer\" cannot list resource \"secrets\" in API group \"\" in "
       "the namespace \"shop\""},
      {"/apis/apps/v1/namespaces/shop/statefulsets/db",
       "statefulsets.apps \"db\" is forbidden: User \"viewer\" cannot get resource \"statefulsets\" "
       "in API group \"apps\" in the namespace \"shop\""},
  };
  for (const auto& c : cases) {
    auto r = viewer.Get(c.path);
    EXPECT_EQ(r.status, 403) << c.path;
    auto b = parse(r.body);
    EXPECT_EQ(b["message"], c.message.c_str());
    EXPECT_EQ(b["reason"], "Forbidden");
    EXPECT_EQ(b["code"], 403);
  }
}

TEST_F(SimApiTest, ListsAsTheApiServerWritesThem) {
  auto r = client().Get("/api/v1/pods");
  ASSERT_EQ(r.status, 200);
  auto list = parse(r.body);
  EXPECT_EQ(list["kind"], "PodList");
  EXPECT_EQ(list["apiVersion"], "v1");
  EXPECT_FALSE(list["metadata"].as_object()["resourceVersion"].as_string().empty());
  auto& items = list["items"].as_array();
  // More than 300, because the 300 bulk pods come on top of the named demo pods.
  EXPECT_GT(items.size(), 300u);
  EXPECT_FALSE(items[0].as_object().contains("kind"));
  // Bulk pods are of realistic size.
  size_t bulk = 0;
  for (auto& p : items)
    if (p.as_object()["metadata"].as_object()["namespace"].as_string().starts_with("load-")) {
      size_t n = json::serialize(p).size();
      ASSERT_GE(n, 6000u);
      ASSERT_LE(n, 8192u);
      ++bulk;
    }
  EXPECT_EQ(bulk, 300u);

  auto shop = parse(client().Get("/api/v1/namespaces/shop/pods").body);
  for (auto& p : shop["items"].as_array())
    EXPECT_EQ(p.as_object()["metadata"].as_object()["namespace"], "shop");
}

TEST_F(SimApiTest, LabelSelectorsFindTheDeploymentPods) {
  // Selectors are percent-encoded: %3D is '=', %2F is '/', %20 is a space and %2C is a comma.
  auto count = [&](const std::string& sel) {
    auto r = client().Get("/api/v1/namespaces/shop/pods?labelSelector=" + sel);
    EXPECT_EQ(r.status, 200) << sel;
    return parse(r.body)["items"].as_array().size();
  };
  // Values match exactly, so web and web-api stay apart, and the web-api pods are found only
  // through the app.kubernetes.io/name key.
  EXPECT_EQ(count("app%3Dweb"), 2u);
  EXPECT_EQ(count("app%3Dweb-api"), 0u);
  EXPECT_EQ(count("app.kubernetes.io%2Fname%3Dweb-api"), 2u);
  EXPECT_EQ(count("app%3Dwebapp"), 0u);
  EXPECT_EQ(count("app.kubernetes.io%2Fname%3Dwebapp"), 0u);
  // The set form matches both values: the 2 web pods plus 2 with app=db.
  EXPECT_EQ(count("app%20in%20(web%2Cdb)"), 4u);
  auto bad = client().Get("/api/v1/pods?labelSelector=app%3D(");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(parse(bad.body)["reason"], "BadRequest");
  // An unsupported field gives 400, while metadata.name picks out db-0 alone.
  auto badField = client().Get("/api/v1/pods?fieldSelector=spec.foo%3Dx");
  EXPECT_EQ(badField.status, 400);
  auto byName = parse(client().Get("/api/v1/namespaces/shop/pods?fieldSelector=metadata.name%3Ddb-0").body);
  ASSERT_EQ(byName["items"].as_array().size(), 1u);
}

// Pages of 70 are joined and must match the unpaged list in count and order, so no item is skipped
// or repeated at a page edge. The 100-page cap stops a continue token that never clears from
// looping forever.
TEST_F(SimApiTest, ChunkedListingReturnsEveryItemOnce) {
  auto all = parse(client().Get("/api/v1/pods").body)["items"].as_array();
  std::vector<std::string> seen;
  std::string cont;
  int pages = 0;
  do {
    std::string target = "/api/v1/pods?limit=70";
    if (!cont.empty()) target += "&continue=" + cont;
    auto res = client().Get(target);
    ASSERT_EQ(res.status, 200) << target << " " << res.body;
    auto page = parse(res.body);
    for (auto& p : page["items"].as_array())
      seen.push_back(std::string(p.as_object()["metadata"].as_object()["name"].as_string()));
    auto& md = page["metadata"].as_object();
    cont = md.contains("continue") ? std::string(md["continue"].as_string()) : "";
    ++pages;
  } while (!cont.empty() && pages < 100);
  ASSERT_EQ(seen.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(seen[i], all[i].as_object()["metadata"].as_object()["name"].as_string().c_str());
  // A continue token that cannot be decoded gives 400.
  EXPECT_EQ(client().Get("/api/v1/pods?limit=5&continue=garbage").status, 400);
}

TEST_F(SimApiTest, GzipsLargeBodiesWhenAccepted) {
  auto c = client();
  // The same path is fetched with and without Accept-Encoding; only the header may differ, and the
  // bodies are expected to be the same text.
  auto gz = c.Call("GET", "/api/v1/pods", "", "", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(gz.headers["Content-Encoding"], "gzip");
  auto plain = c.Get("/api/v1/pods");
  EXPECT_EQ(plain.headers.count("Content-Encoding"), 0u);
  EXPECT_EQ(gz.body, plain.body);
  // Small bodies stay plain, as the API server does it.
  auto small = c.Call("GET", "/api/v1/namespaces/shop/configmaps", "", "", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(small.headers.count("Content-Encoding"), 0u);
}

TEST_F(SimApiTest, ErrorsUseStatusObjects) {
  auto c = client();
  // NotFound names the plural, with the group suffix added for non-core resources.
  auto missing = c.Get("/api/v1/namespaces/shop/pods/nope");
  EXPECT_EQ(missing.status, 404);
  auto b = parse(missing.body);
  EXPECT_EQ(b["kind"], "Status");
  EXPECT_EQ(b["message"], "pods \"nope\" not found");
  EXPECT_EQ(b["reason"], "NotFound");
  auto dep = parse(c.Get("/apis/apps/v1/namespaces/shop/deployments/nope").body);
  EXPECT_EQ(dep["message"], "deployments.apps \"nope\" not found");
  // An unknown resource and an unknown path both give 404.
  EXPECT_EQ(c.Get("/api/v1/namespaces/shop/widgets").status, 404);
  EXPECT_EQ(c.Get("/no/such/path").status, 404);
  // Malformed JSON and a non-object body both give 400; a PATCH whose content type is not a patch
  // type gets 415.
  auto malformed = c.Call("POST", "/api/v1/namespaces/default/configmaps", "{not json");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(parse(malformed.body)["reason"], "BadRequest");
  auto arr = c.Call("POST", "/api/v1/namespaces/default/configmaps", "[1,2]");
  EXPECT_EQ(arr.status, 400);
  auto badPatch = c.Call("PATCH", "/apis/apps/v1/namespaces/shop/deployments/web", "{}", "text/plain");
  EXPECT_EQ(badPatch.status, 415);
}

TEST_F(SimApiTest, PodLogs) {
  auto c = client();
  // Takes the first web pod found by selector, as pod names are not fixed.
  const std::string web = [&] {
    auto l = parse(c.Get("/api/v1/namespaces/shop/pods?labelSelector=app%3Dweb").body);
    return std::string(l["items"].as_array()[0].as_object()["metadata"].as_object()["name"].as_string());
  }();
  // The web pod has two containers, so a request without container is 400 and lists them along
  // with the init container.
  auto multi = c.Get("/api/v1/namespaces/shop/pods/" + web + "/log");
  EXPECT_EQ(multi.status, 400);
  EXPECT_EQ(parse(multi.body)["message"],
            ("a container name must be specified for pod " + web +
             ", choose one of: [web log-shipper] or one of the init containers: [init-config]").c_str());

  auto tail = c.Get("/api/v1/namespaces/shop/pods/" + web + "/log?container=web&tailLines=5&timestamps=true");
  ASSERT_EQ(tail.status, 200);
  std::vector<std::string> lines;
  for (size_t p = 0, n; (n = tail.body.find('\n', p)) != std::string::npos; p = n + 1)
    lines.push_back(tail.body.substr(p, n - p));
  ASSERT_EQ(lines.size(), 5u);
  // With timestamps, each line opens with a 30-character stamp (four-digit year, dash at index 4,
  // nine fractional digits, Z at index 29) and a space; length over 31 leaves text after it.
  for (auto& l : lines) {
    ASSERT_GT(l.size(), 31u);
    EXPECT_EQ(l[4], '-');
    EXPECT_EQ(l[29], 'Z') << l;
    EXPECT_EQ(l[30], ' ') << l;
  }
  // Deterministic: the same request gives the same text.
  EXPECT_EQ(c.Get("/api/v1/namespaces/shop/pods/" + web + "/log?container=web&tailLines=5").body,
            c.Get("/api/v1/namespaces/shop/pods/" + web + "/log?container=web&tailLines=5").body);
  auto limited = c.Get("/api/v1/namespaces/shop/pods/" + web + "/log?container=web&limitBytes=100");
  // limitBytes cuts the body to exactly 100 bytes.
  EXPECT_EQ(limited.body.size(), 100u);
  // follow on a finished init container ends normally rather than being cut.
  auto init = c.Get("/api/v1/namespaces/shop/pods/" + web + "/log?container=init-config&follow=true");
  EXPECT_EQ(init.status, 200);
  EXPECT_FALSE(init.cut);

  // An unknown container gives 400. previous works for the crash-looping pod but is 400 where the
  // app container never terminated. Waiting and pending pods give 400, and a pod that does not
  // exist gives 404.
  EXPECT_EQ(c.Get("/api/v1/namespaces/default/pods/kitchen-sink/log?container=nope").status, 400);
  EXPECT_EQ(c.Get("/api/v1/namespaces/default/pods/crashloop-demo/log?previous=true").status, 200);
  auto noPrev = c.Get("/api/v1/namespaces/default/pods/annotated-demo/log?previous=true");
  EXPECT_EQ(noPrev.status, 400);
  EXPECT_EQ(parse(noPrev.body)["message"],
            "previous terminated container \"app\" in pod \"annotated-demo\" not found");
  auto waiting = c.Get("/api/v1/namespaces/default/pods/waiting-demo/log");
  EXPECT_EQ(waiting.status, 400);
  EXPECT_EQ(c.Get("/api/v1/namespaces/default/pods/pending-demo/log").status, 400);
  // A finished container's log ends by itself, follow or not.
  auto done = c.Get("/api/v1/namespaces/default/pods/completed-demo/log?follow=true");
  EXPECT_EQ(done.status, 200);
  EXPECT_NE(done.body.find("job: done\n"), std::string::npos);
  EXPECT_EQ(c.Get("/api/v1/namespaces/default/pods/nginx-x/log").status, 404);
  EXPECT_EQ(c.Get("/api/v1/namespaces/shop/pods/" + web + "/log?container=web&tailLines=abc").status, 400);
}

TEST_F(SimApiTest, AdminFaultsAndLogOverrides) {
  // Each fault applies to paths with the given prefix and is used up after times uses: a 500
  // status, a connection drop after 1000 bytes, and 300 ms of added latency.
  EXPECT_EQ(sim_->Admin("/faults", R"({"prefix":"/api/v1/namespaces/monitoring","status":500,"times":1})"), 200);
  auto c = client();
  auto failed = c.Get("/api/v1/namespaces/monitoring/pods");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(parse(failed.body)["reason"], "InternalError");
  EXPECT_EQ(c.Get("/api/v1/namespaces/monitoring/pods").status, 200);  // used up

  EXPECT_EQ(sim_->Admin("/faults", R"({"prefix":"/api/v1/pods","drop_after_bytes":1000,"times":1})"), 200);
  auto cut = c.Get("/api/v1/pods");
  EXPECT_TRUE(cut.cut);

  EXPECT_EQ(sim_->Admin("/faults", R"({"prefix":"/api/v1/namespaces/empty","latency_ms":300,"times":1})"), 200);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.Get("/api/v1/namespaces/empty/pods").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

  // The override mixes base64 and plain lines. The expected body puts the plain line first and the
  // base64 line's bytes after it, with a byte that is not valid UTF-8 passed through unchanged.
  EXPECT_EQ(sim_->Admin("/logs", R"({"namespace":"default","pod":"annotated-demo","container":"app",
                                     "lines_base64":["YmFkIP8gYnl0ZQ=="],"lines":["plain"]})"), 200);
  auto log = c.Get("/api/v1/namespaces/default/pods/annotated-demo/log");
  EXPECT_EQ(log.body, "plain\nbad \xff byte\n");

  // A user token is not the admin token.
  SimTestClient notAdmin(sim_->port(), sim_->dir() + "/ca.crt", SimTestClient::TokenOf(sim_->kubeconfig(), "sim-token"));
  // The admin path rejects a user token with 401.
  EXPECT_EQ(notAdmin.Call("POST", "/sim-admin/faults/clear", "{}").status, 401);
}

TEST(SimWrites, UpdateConflictDeleteAndRestart) {
  // --grace-ms 300 makes a deleted pod disappear 300 ms after deletion, well inside the 10 s that
  // eventually waits.
  SimProcess sim({"--grace-ms", "300"});
  ASSERT_TRUE(sim.ok());
  SimTestClient c(sim.port(), sim.dir() + "/ca.crt", SimTestClient::TokenOf(sim.kubeconfig(), "sim-token"));
  auto parse = [](const std::string& s) { return json::parse(s).as_object(); };

  // PUT with the current resourceVersion works once; the same body again is stale.
  auto cm = parse(c.Get("/api/v1/namespaces/default/configmaps/app-settings").body);
  cm["data"].as_object()["mode"] = "staging";
  // The first PUT carries the fetched resourceVersion; resending the same body carries a version
  // that is now old, so it gets 409.
  auto first = c.Call("PUT", "/api/v1/namespaces/default/configmaps/app-settings", json::serialize(cm));
  EXPECT_EQ(first.status, 200);
  auto stale = c.Call("PUT", "/api/v1/namespaces/default/configmaps/app-settings", json::serialize(cm));
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(parse(stale.body)["message"],
            "Operation cannot be fulfilled on configmaps \"app-settings\": the object has been "
            "modified; please apply your changes to the latest version and try again");
  EXPECT_EQ(parse(stale.body)["reason"], "Conflict");
  // A name in the body that differs from the path gives 400.
  cm["metadata"].as_object()["name"] = "other";
  EXPECT_EQ(c.Call("PUT", "/api/v1/namespaces/default/configmaps/app-settings", json::serialize(cm)).status, 400);

  // Create, then create again.
  std::string newCm = R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"made"},"data":{"a":"b"}})";
  // Create gives 201, a repeat gives 409 with "already exists", and a namespace that does not
  // exist gives 404.
  EXPECT_EQ(c.Call("POST", "/api/v1/namespaces/default/configmaps", newCm).status, 201);
  auto again = c.Call("POST", "/api/v1/namespaces/default/configmaps", newCm);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(parse(again.body)["message"], "configmaps \"made\" already exists");
  EXPECT_EQ(c.Call("POST", "/api/v1/namespaces/nowhere/configmaps", newCm).status, 404);

  // Delete a pod: Terminating first, gone after the grace period, replaced by its replica set.
  auto pods = parse(c.Get("/api/v1/namespaces/default/pods?labelSelector=app%3Dnginx").body)["items"].as_array();
  ASSERT_EQ(pods.size(), 3u);
  std::string victim(pods[0].as_object()["metadata"].as_object()["name"].as_string());
  auto del = c.Call("DELETE", "/api/v1/namespaces/default/pods/" + victim);
  EXPECT_EQ(del.status, 200);
  // DELETE returns the object with a deletionTimestamp, and it stays readable until the grace
  // period ends.
  EXPECT_TRUE(parse(del.body)["metadata"].as_object().contains("deletionTimestamp"));
  EXPECT_EQ(c.Get("/api/v1/namespaces/default/pods/" + victim).status, 200);
  // Polls every 50 ms for up to 10 s and returns the last result, so a condition that never holds
  // fails the check instead of hanging.
  auto eventually = [](auto&& cond) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return cond();
  };
  EXPECT_TRUE(eventually([&] { return c.Get("/api/v1/namespaces/default/pods/" + victim).status == 404; }));
  // The replica set brings the count back to 3, and a second delete of the same pod is 404.
  EXPECT_EQ(parse(c.Get("/api/v1/namespaces/default/pods?labelSelector=app%3Dnginx").body)["items"].as_array().size(), 3u);
  EXPECT_EQ(c.Call("DELETE", "/api/v1/namespaces/default/pods/" + victim).status, 404);
  // An ingress has no grace period, so it is gone at once.
  EXPECT_EQ(c.Call("DELETE", "/apis/networking.k8s.io/v1/namespaces/default/ingresses/sni-demo").status, 200);
  EXPECT_EQ(c.Get("/apis/networking.k8s.io/v1/namespaces/default/ingresses/sni-demo").status, 404);

  // A restart (template annotation patch) makes a new replica set and replaces the pods.
  std::string patch = R"({"spec":{"template":{"metadata":{"annotations":{"kubectl.kubernetes.io/restartedAt":"2025-01-01T00:00:00Z"}}}}})";
  // Only a template annotation changes, yet the deployment rolls: the patch is echoed back, and a
  // second web replica set appears.
  auto p = c.Call("PATCH", "/apis/apps/v1/namespaces/shop/deployments/web", patch,
                  "application/strategic-merge-patch+json");
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(parse(p.body)["spec"].as_object()["template"].as_object()["metadata"].as_object()["annotations"]
                .as_object()["kubectl.kubernetes.io/restartedAt"], "2025-01-01T00:00:00Z");
  auto rs = parse(c.Get("/apis/apps/v1/namespaces/shop/replicasets").body)["items"].as_array();
  int webRs = 0;
  // web-api names also start with "web-", so they are excluded; 2 means the original web replica
  // set plus the new one.
  for (auto& r : rs)
    if (r.as_object()["metadata"].as_object()["name"].as_string().starts_with("web-") &&
        !r.as_object()["metadata"].as_object()["name"].as_string().starts_with("web-api"))
      ++webRs;
  EXPECT_EQ(webRs, 2);
  // Waits until the new pods replace the old ones and the web count is back to 2.
  EXPECT_TRUE(eventually([&] {
    return parse(c.Get("/api/v1/namespaces/shop/pods?labelSelector=app%3Dweb").body)["items"].as_array().size() == 2u;
  }));
}

}  // namespace
}  // namespace tavrin::testing

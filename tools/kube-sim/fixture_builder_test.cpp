/*
 * These tests start the simulator as a separate process with command-line flags and talk to it
 * over HTTPS with `SimTestClient`, authenticating with the bearer token of the kubeconfig's
 * "sim-token" user. The fixture tests write files into a fresh temporary folder and pass it with
 * `--fixture`, then check that the loaded objects are served and that a bad file stops the start.
 * The watch test deletes a pod while a watch on it is open and checks the events that the stream
 * reports.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/kube-sim/sim_process.h"
#include "tools/kube-sim/sim_test_client.h"

namespace tavrin::testing {
namespace {
namespace json = boost::json;

// Owns a temporary folder for the length of one test; the destructor removes it along with
// everything written into it.
class FixtureDir {
 public:
  FixtureDir() {
    // `mkdtemp` replaces the trailing XXXXXX in this writable buffer in place, so it must be a
    // char array, not a string literal.
    char t[] = "/tmp/kube-sim-fixture.XXXXXX";
    path_ = ::mkdtemp(t);
  }
  ~FixtureDir() { std::filesystem::remove_all(path_); }
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // the simulator reads it.
  void Write(const std::string& name, const std::string& text) { std::ofstream(path_ + "/" + name) << text; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(FixtureDirTest, LoadsYamlAndJsonFilesAtStart) {
  FixtureDir dir;
  dir.Write("a.yaml", R"(apiVersion: apps/v1
kind: Deployment
metadata:
  name: extra
  namespace: extra-ns
spec:
  replicas: 2
  selector:
    matchLabels: {app: extra}
  template:
    metadata:
      labels: {app: extra}
    spec:
      containers:
      - name: main
        image: busybox:1.36
        ports:
        - containerPort: 8080
---
apiVersion: v1
kind: Pod
metadata:
  name: lone
  namespace: extra-ns
  labels: {app: lone}
spec:
  containers:
  - {name: one, image: busybox}
  - {name: two, image: busybox}
)");
  // A List's items are stored one by one, so the ConfigMap inside it must become reachable on its
  // own path.
  dir.Write("b.json", R"({"apiVersion":"v1","kind":"List","items":[
      {"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"from-json","namespace":"extra-ns"},"data":{"n":"1"}}]})");
  // Files without a .yaml, .yml or .json extension must be skipped rather than fail the start.
  dir.Write("ignored.txt", "not a fixture");
  SimProcess sim({"--fixture", dir.path()});
  ASSERT_TRUE(sim.ok());
  SimTestClient c(sim.port(), sim.dir() + "/ca.crt", SimTestClient::TokenOf(sim.kubeconfig(), "sim-token"));
  EXPECT_EQ(c.Get("/api/v1/namespaces/extra-ns").status, 200);
  // %3D is an encoded '=', so this asks for pods labelled app=extra; the Deployment's 2 replicas
  // should give exactly 2 of them.
  auto pods = json::parse(c.Get("/api/v1/namespaces/extra-ns/pods?labelSelector=app%3Dextra").body).as_object();
  EXPECT_EQ(pods["items"].as_array().size(), 2u);
  auto lone = json::parse(c.Get("/api/v1/namespaces/extra-ns/pods/lone").body).as_object();
  // The loader fills in pod status, with one container status per listed container: 2 here.
  EXPECT_EQ(lone["status"].as_object()["phase"], "Running");
  EXPECT_EQ(lone["status"].as_object()["containerStatuses"].as_array().size(), 2u);
  EXPECT_EQ(c.Get("/api/v1/namespaces/extra-ns/configmaps/from-json").status, 200);
  // The built-in demo objects stay.
  EXPECT_EQ(c.Get("/apis/apps/v1/namespaces/shop/deployments/web").status, 200);
}

TEST(FixtureDirTest, BadFileStopsTheStart) {
  FixtureDir dir;
  // An unknown kind makes the loading fail, so the process must not report itself ready.
  dir.Write("bad.yaml", "apiVersion: v1\nkind: Gizmo\nmetadata: {name: x}\n");
  SimProcess sim({"--fixture", dir.path()});
  EXPECT_FALSE(sim.ok());
}

TEST(WatchTest, ReportsChangeAndDeletionOfOneObject) {
  // A 200 ms grace period makes the delete go through a terminating phase instead of removing the
  // pod at once.
  SimProcess sim({"--grace-ms", "200"});
  ASSERT_TRUE(sim.ok());
  SimTestClient c(sim.port(), sim.dir() + "/ca.crt", SimTestClient::TokenOf(sim.kubeconfig(), "sim-token"));
  auto pod = json::parse(c.Get("/api/v1/namespaces/shop/pods/db-1").body).as_object();
  std::string rv(pod["metadata"].as_object()["resourceVersion"].as_string());
  // The delete is sent 300 ms later, once the blocking watch request below has started.
  std::thread deleter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.Call("DELETE", "/api/v1/namespaces/shop/pods/db-1");
  });
  // Starting from the pod's current resourceVersion reports only later changes, and
  // timeoutSeconds=3 ends the stream so the call returns.
  auto w = c.Get("/api/v1/namespaces/shop/pods?watch=true&fieldSelector=metadata.name%3Ddb-1&timeoutSeconds=3&resourceVersion=" + rv);
  deleter.join();
  EXPECT_EQ(w.status, 200);
  std::vector<std::string> types;
  // Each newline-terminated line of the body is one JSON event; a trailing piece without a newline
  // is not parsed.
  for (size_t s = 0, e; (e = w.body.find('\n', s)) != std::string::npos; s = e + 1) {
    auto ev = json::parse(w.body.substr(s, e - s)).as_object();
    types.emplace_back(ev["type"].as_string());
    auto& obj = ev["object"].as_object();
    EXPECT_EQ(obj["kind"], "Pod");
    EXPECT_EQ(obj["metadata"].as_object()["name"], "db-1");
  }
  ASSERT_GE(types.size(), 2u) << w.body;
  EXPECT_EQ(types.front(), "MODIFIED");  // Terminating
  EXPECT_NE(std::find(types.begin(), types.end(), "DELETED"), types.end()) << w.body;
}

}  // namespace
}  // namespace tavrin::testing

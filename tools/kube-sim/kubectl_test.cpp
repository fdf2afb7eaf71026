// Drives the real kubectl 1.33 against the simulator: if kubectl cannot tell it apart from an
// API server for what Tavrin uses, the simulator is faithful enough.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "tools/kube-sim/sim_process.h"

namespace tavrin::testing {
namespace {

// Runs the kubectl 1.33 binary against one simulator process and checks its output line by line or
// byte for byte. The simulator starts once for the whole suite and is shared, so a change made by
// one test, such as a deleted pod, a restarted deployment or a created configmap, stays visible to
// every later test. Each kubectl call goes through a shell with KUBECONFIG pointing at the
// simulator's kubeconfig, and stdout and stderr are merged into one string. hasLine matches a
// regex against whole lines, and patterns use " +" so that kubectl's column padding does not
// matter.
struct KubectlRun {
  int code = -1;
  std::string out;  // stdout and stderr together
};

class KubectlTest : public ::testing::Test {
 protected:
  // Without a kubectl binary no simulator is started, and SetUp then skips or fails each test
  // before it can touch the null sim_.
  static void SetUpTestSuite() {
    kubectl_ = Kubectl133Path();
    if (kubectl_.empty()) return;
    // A grace period of 300 ms instead of the simulator's default 1500 ms keeps the delete test
    // short, since the delete call waits until the pod is gone.
    sim_ = new SimProcess({"--grace-ms", "300"});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // When CI is set to "true", a missing kubectl is treated as a failure instead of a silent skip.
  void SetUp() override {
    if (kubectl_.empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << "kubectl 1.33 is required in CI";
      GTEST_SKIP() << "kubectl 1.33 not found; skipping kubectl tests";
    }
    ASSERT_TRUE(sim_->ok());
  }
  static KubectlRun kubectl(const std::string& args, const std::string& context = "sim",
                     const std::string& stdin_text = "") {
    // The context selects a user from the written kubeconfig. "2>&1" merges kubectl's error text
    // into out, so expected strings can include both streams.
    std::string cmd = "KUBECONFIG=" + sim_->kubeconfig() + " " + kubectl_ + " --context " + context +
                      " " + args + " 2>&1";
    // The input goes to a file in the simulator's directory and is redirected from there. Every
    // call uses the same file name, so each call overwrites the previous input.
    if (!stdin_text.empty()) {
      std::string in = sim_->dir() + "/stdin.txt";
      std::ofstream(in) << stdin_text;
      cmd = cmd + " < " + in;
    }
    KubectlRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    // If popen fails, code stays -1 and out stays empty.
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = ::pclose(p);
    // A kubectl killed by a signal also reports -1, which no test expects as an exit code.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
  static std::string kubectl_;
  static SimProcess* sim_;
};
std::string KubectlTest::kubectl_;
SimProcess* KubectlTest::sim_ = nullptr;

// Each line is matched against the whole pattern with regex_match, not searched, and a last line
// without a trailing newline is still checked.
bool hasLine(const std::string& text, const std::string& pattern) {
  std::regex re(pattern);
  size_t start = 0;
  while (start < text.size()) {
    size_t e = text.find('\n', start);
    std::string line = text.substr(start, e == std::string::npos ? std::string::npos : e - start);
    if (std::regex_match(line, re)) return true;
    if (e == std::string::npos) break;
    start = e + 1;
  }
  return false;
}

TEST_F(KubectlTest, GetPodsAllNamespaces) {
  KubectlRun r = kubectl("get pods -A");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(hasLine(r.out, "NAMESPACE +NAME +READY +STATUS +RESTARTS +AGE")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "shop +web-[a-z0-9]{10}-[a-z0-9]{5} +2/2 +Running +0 +20d")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "shop +db-0 +1/1 +Running +0 +27d")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "default +pending-demo +0/1 +Pending +0 +.*")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "default +completed-demo +0/1 +Completed +0 +.*")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "default +failed-demo +0/1 +Error +0 +.*")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "default +waiting-demo +0/1 +ImagePullBackOff +0 +.*")) << r.out;
  // The crash-loop pod shows a restart count of 4 together with kubectl's "(… ago)" suffix for the
  // last restart.
  EXPECT_TRUE(hasLine(r.out, "default +crashloop-demo +1/1 +Running +4 \\(.* ago\\) +.*")) << r.out;
}

TEST_F(KubectlTest, GetDeploymentsOfANamespace) {
  KubectlRun r = kubectl("get deploy -n shop");
  ASSERT_EQ(r.code, 0) << r.out;
  // Compares the exact bytes, so column widths and row order in the simulator's table must match
  // kubectl's printing exactly.
  EXPECT_EQ(r.out,
            "NAME      READY   UP-TO-DATE   AVAILABLE   AGE\n"
            "web       2/2     2            2           20d\n"
            "web-api   2/2     2            2           20d\n"
            "webapp    1/1     1            1           19d\n");
  KubectlRun wide = kubectl("get deploy web -n shop -o wide");
  EXPECT_TRUE(hasLine(wide.out, "web +2/2 +2 +2 +20d +web,log-shipper +nginx:1.27.3,fluent/fluent-bit:3.1.9 +app=web"))
      << wide.out;
  KubectlRun other = kubectl("get sts,cm,ing -n shop");
  EXPECT_TRUE(hasLine(other.out, "statefulset.apps/db +2/2 +27d")) << other.out;
  EXPECT_TRUE(hasLine(other.out, "configmap/web-config +3 +25d")) << other.out;
  EXPECT_TRUE(hasLine(other.out, "ingress.networking.k8s.io/web +nginx +shop.example.com,app.shop.example.com +172.18.0.10 +80, 443 +16d"))
      << other.out;
}

TEST_F(KubectlTest, DescribePod) {
  KubectlRun r = kubectl("describe pod kitchen-sink -n default");
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* line : {
           "Name: +kitchen-sink", "Namespace: +default", "Priority: +1000000",
           "Priority Class Name: +high-priority", "Status: +Running", "QoS Class: +Burstable",
           "Init Containers:", "  wait-for-db:", "    Liveness: +http-get https://\\[::1\\]:8080/healthz delay=15s timeout=2s period=20s #success=1 #failure=3",
           "    Readiness: +tcp-socket :8080 delay=5s timeout=1s period=10s #success=1 #failure=3",
           "    Startup: +exec \\[cat /tmp/started\\] delay=0s timeout=1s period=5s #success=1 #failure=30",
           "    Liveness: +grpc <pod>:9000  delay=0s timeout=1s period=10s #success=1 #failure=3",
           "      DB_PASSWORD: +<set to the key 'password' in secret 'db-credentials'> +Optional: false",
           "      /data from data \\(rw,path=\"app\"\\)",
           "    Type: +Projected \\(a volume that contains injected data from multiple sources\\)",
           " +dedicated=platform:NoSchedule"}) {
    EXPECT_TRUE(hasLine(r.out, line)) << line << "\n" << r.out;
  }
  // The secret's value must never appear, only the reference to its key.
  EXPECT_EQ(r.out.find("supersecret"), std::string::npos);
}

TEST_F(KubectlTest, LogsTailWithTimestamps) {
  KubectlRun r = kubectl("logs -n default annotated-demo --tail=5 --timestamps");
  ASSERT_EQ(r.code, 0) << r.out;
  int lines = 0;
  std::regex line("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{9}Z .*app: line (196|197|198|199|200) GET .*");
  // Counts only lines that end in a newline, so a final line without one would be neither checked
  // nor counted.
  for (size_t s = 0, e; (e = r.out.find('\n', s)) != std::string::npos; s = e + 1, ++lines)
    EXPECT_TRUE(std::regex_match(r.out.substr(s, e - s), line)) << r.out.substr(s, e - s);
  EXPECT_EQ(lines, 5);
  // Asking a pod for a container it lacks must fail with kubectl's own wording.
  KubectlRun multi = kubectl("logs -n shop deploy/web --tail=1 --all-containers=false -c nope");
  EXPECT_NE(multi.code, 0);
  EXPECT_NE(multi.out.find("container nope is not valid for pod"), std::string::npos) << multi.out;
}

TEST_F(KubectlTest, DeletePodWaitsUntilGone) {
  KubectlRun r = kubectl("delete pod crashloop-demo -n default");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "pod \"crashloop-demo\" deleted\n");
  KubectlRun gone = kubectl("get pod crashloop-demo -n default");
  // kubectl exits with code 1 for NotFound, so the pod has to be gone by the time the delete
  // command returns.
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.out, "Error from server (NotFound): pods \"crashloop-demo\" not found\n");
}

TEST_F(KubectlTest, RolloutRestartMakesANewReplicaSet) {
  KubectlRun before = kubectl("get rs -n default -l app=nginx -o name");
  KubectlRun r = kubectl("rollout restart deployment nginx -n default");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "deployment.apps/nginx restarted\n");
  KubectlRun after = kubectl("get rs -n default -l app=nginx -o name");
  // Counting newlines in the "-o name" output counts ReplicaSets. A restart has to add exactly
  // one.
  EXPECT_EQ(std::count(after.out.begin(), after.out.end(), '\n'),
            std::count(before.out.begin(), before.out.end(), '\n') + 1)
      << before.out << after.out;
  KubectlRun dep = kubectl("get deploy nginx -n default -o jsonpath={.spec.template.metadata.annotations}");
  EXPECT_NE(dep.out.find("kubectl.kubernetes.io/restartedAt"), std::string::npos) << dep.out;
}

TEST_F(KubectlTest, StaleReplaceIsAConflict) {
  KubectlRun obj = kubectl("get cm app-settings -n default -o json");
  ASSERT_EQ(obj.code, 0);
  // Saves the object with its old resourceVersion, changes it with a label, then replaces it from
  // the saved copy, which the server must refuse.
  std::string path = sim_->dir() + "/stale.json";
  std::ofstream(path) << obj.out;
  ASSERT_EQ(kubectl("label cm app-settings -n default touched=yes").code, 0);
  KubectlRun r = kubectl("replace --validate=false -f " + path);
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "Error from server (Conflict): error when replacing \"" + path +
                       "\": Operation cannot be fulfilled on configmaps \"app-settings\": the object "
                       "has been modified; please apply your changes to the latest version and try again\n");
}

TEST_F(KubectlTest, CreateFromFile) {
  std::string path = sim_->dir() + "/new.yaml";
  std::ofstream(path) << "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: made-by-kubectl\n  namespace: shop\ndata:\n  k: v\n";
  KubectlRun r = kubectl("create --validate=false -f " + path);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "configmap/made-by-kubectl created\n");
  // Runs the same create again, and the duplicate must be reported as AlreadyExists.
  KubectlRun again = kubectl("create --validate=false -f " + path);
  EXPECT_NE(again.out.find("AlreadyExists"), std::string::npos) << again.out;
}

TEST_F(KubectlTest, Exec) {
  KubectlRun hi = kubectl("exec -n default annotated-demo -- echo hi");
  EXPECT_EQ(hi.code, 0);
  EXPECT_EQ(hi.out, "hi\n");
  // The command's stderr comes back through kubectl, and kubectl exits with the remote exit code,
  // here 3.
  KubectlRun fail = kubectl("exec -n default annotated-demo -- sh -c 'echo oops >&2; exit 3'");
  EXPECT_EQ(fail.code, 3);
  EXPECT_EQ(fail.out, "oops\ncommand terminated with exit code 3\n");
  KubectlRun in = kubectl("exec -i -n default annotated-demo -- cat", "sim", "piped input\n");
  EXPECT_EQ(in.out, "piped input\n");
  // waiting-demo is stuck in ImagePullBackOff, so exec must fail because no container is running.
  KubectlRun notRunning = kubectl("exec -n default waiting-demo -- ls");
  EXPECT_NE(notRunning.code, 0);
  EXPECT_NE(notRunning.out.find("container not found (\"app\")"), std::string::npos) << notRunning.out;
}

TEST_F(KubectlTest, EveryContextAuthenticates) {
  // Each context uses a different way to authenticate, but all of them must reach the same
  // namespace.
  for (const char* ctx : {"sim", "sim-token", "sim-files", "sim-exec", "Sim-Upper", "admin@sim"}) {
    KubectlRun r = kubectl("get ns empty -o name", ctx);
    EXPECT_EQ(r.code, 0) << ctx << ": " << r.out;
    EXPECT_EQ(r.out, "namespace/empty\n") << ctx;
  }
  KubectlRun viewer = kubectl("get deploy -A", "sim-restricted");
  EXPECT_NE(viewer.code, 0);
  EXPECT_NE(viewer.out.find("Error from server (Forbidden): deployments.apps is forbidden: User \"viewer\" "
                            "cannot list resource \"deployments\" in API group \"apps\" at the cluster scope"),
            std::string::npos)
      << viewer.out;
  // The restricted user may still list pods inside one namespace.
  EXPECT_EQ(kubectl("get pods -n shop -o name", "sim-restricted").code, 0);
  // The sim-down context points at a port with no listener. --request-timeout keeps the call
  // short, and the error must be "connection refused".
  KubectlRun down = kubectl("get pods --request-timeout=3s", "sim-down");
  EXPECT_NE(down.code, 0);
  EXPECT_NE(down.out.find("connection refused"), std::string::npos) << down.out;
}

}  // namespace
}  // namespace tavrin::testing

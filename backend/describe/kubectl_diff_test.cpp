// Describes every pod, deployment, stateful set, config map and ingress of the simulator
// (its own objects plus testdata/fixture) with our describer and with the reference
// kubectl, and compares the texts line by line.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "backend/describe/describer.h"
#include "backend/describe/json_access.h"
#include "backend/kube/client_set.h"
#include "backend/kube/kubeconfig.h"
#include "backend/kube/rest_config_builder.h"
#include "tools/kube-sim/sim_process.h"

// Declared for run, which copies the parent's environment into the child's.
extern char** environ;

namespace tavrin::describe {
namespace {

// Set for this process in SetUp and in kubectl's environment, so both sides render times in the
// same zone.
constexpr const char* kZone = "Asia/Kolkata";

struct KindUnderTest {
  const char* group;
  const char* kind;
  // The resource name put on kubectl's command line.
  const char* kubectlName;
  // Used to list every object of the kind from the simulator.
  kube::ResourceKind resource;
};

const KindUnderTest kKinds[] = {
    {"", "Pod", "pod", kube::kPods},
    {"apps", "Deployment", "deployment", kube::kDeployments},
    {"apps", "StatefulSet", "statefulset", kube::kStatefulSets},
    {"", "ConfigMap", "configmap", kube::kConfigMaps},
    {"networking.k8s.io", "Ingress", "ingress", kube::kIngresses},
};

// Differences the product's own rules call for. Each names the kind, the object, the line
// kubectl prints and the line we print (both after alignment, trailing blanks trimmed).
struct OrderedDifference {
  const char* kind;
  const char* object;  // "namespace/name"
  const char* kubectlLine;
  const char* ourLine;
  const char* rule;
};

constexpr const char* kProjectedRule =
    "projected sources print \"ConfigMapName\"/\"ConfigMapOptional\" and \"SecretName\"/"
    "\"SecretOptionalName\"; kubectl 1.33 labels both optional flags \"Optional\"";

constexpr const char* kTlsRule =
    "a TLS entry with a secret prints its hosts, \"terminates\", then the secret name; "
    "kubectl 1.33 puts the secret name first";

// An entry excuses a line pair only when the kind, the object and both lines match exactly at the
// same line index.
const OrderedDifference kOrderedDifferences[] = {
    {"Pod", "default/kitchen-sink", "    Optional:                true", "    SecretOptionalName:      true",
     kProjectedRule},
    {"Pod", "default/kitchen-sink", "    Optional:                false", "    ConfigMapOptional:       false",
     kProjectedRule},
    {"Ingress", "shop/web", "  tls-web terminates shop.example.com,www.shop.example.com",
     "  shop.example.com,www.shop.example.com terminates tls-web", kTlsRule},
    {"Ingress", "describe/ing-edge", "  tls-ab terminates a.example,b.example", "  a.example,b.example terminates tls-ab",
     kTlsRule},
    {"Pod", "describe/pod-volumes", "    Optional:                false", "    ConfigMapOptional:       false",
     kProjectedRule},
    {"Pod", "describe/pod-volumes", "    Optional:                false", "    SecretOptionalName:      false",
     kProjectedRule},
};

// Objects on which kubectl itself crashes (a nil pointer where the API server would have
// filled in a default); ours must still describe them.
struct KubectlCrash {
  const char* kind;
  const char* object;
  const char* rule;
};
// None today; an entry names the kind, the object and why kubectl cannot describe it.
const std::vector<KubectlCrash> kKubectlCrashes = {};

// A linear scan; while the list is empty, every kubectl failure is reported.
bool kubectlCrashAllowed(const std::string& kind, const std::string& object) {
  for (const auto& c : kKubectlCrashes) {
    if (c.kind == kind && c.object == object) return true;
  }
  return false;
}

struct RunResult {
  // Stays -1 when the pipe or the spawn fails, or when the child does not exit normally.
  int status = -1;
  std::string out;
};

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  RunResult r;
  int pipefd[2];
  // The child's stdout goes into the pipe; stderr is not captured.
  if (pipe(pipefd) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  // Both pipe ends are closed in the child after the dup, so fd 1 is the only write end left open
  // there.
  posix_spawn_file_actions_addclose(&fa, pipefd[1]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    bool overridden = false;
    for (const auto& x : extraEnv) {
      // Variables are matched by name up to and including '=', so an extra entry replaces the
      // inherited one instead of duplicating it.
      if (s.substr(0, s.find('=') + 1) == x.substr(0, x.find('=') + 1)) overridden = true;
    }
    if (!overridden) env.push_back(s);
  }
  for (const auto& x : extraEnv) env.push_back(x);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // argv[0] must be a path, because posix_spawn does not search PATH.
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end is closed before reading; otherwise read would never see end of file.
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return r;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// A config map's data and binaryData come in no defined order: sort the entries of
// those two blocks so both sides compare as sets.
std::vector<std::string> canonicalConfigMap(std::vector<std::string> in) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < in.size() && in[i] != "Data") out.push_back(in[i++]);
  // Data block: "key:" "----" value lines "" ... until "BinaryData"
  size_t binary = i;
  while (binary < in.size() && in[binary] != "BinaryData") ++binary;
  // The test i + 2 <= binary requires the Data line and the line after it to come before
  // BinaryData. If Data is absent, i equals in.size() and the whole block is skipped.
  if (i + 2 <= binary) {
    out.push_back(in[i]);
    out.push_back(in[i + 1]);
    std::vector<std::string> entries;
    std::string current;
    for (size_t k = i + 2; k < binary; ++k) {
      // A new entry starts at a line followed by "----" once the current entry has text. For
      // example, the lines a:, ----, 1, (blank), b:, ----, 2 split into "a:\n----\n1\n\n" and
      // "b:\n----\n2\n".
      if (k + 1 < binary && in[k + 1] == "----" && !current.empty()) {
        entries.push_back(current);
        current.clear();
      }
      current += in[k] + "\n";
    }
    if (!current.empty()) entries.push_back(current);
    // The blank line before "BinaryData" ends whichever entry came last; drop trailing
    // blank lines so that order does not matter.
    for (auto& e : entries) {
      while (e.size() >= 2 && e.compare(e.size() - 2, 2, "\n\n") == 0) e.pop_back();
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) out.push_back(e);
  }
  if (binary < in.size()) {
    out.push_back(in[binary]);
    if (binary + 1 < in.size()) out.push_back(in[binary + 1]);
    // The lines after BinaryData and the line following it are sorted one by one. min keeps the
    // start within range when BinaryData is the last line.
    std::vector<std::string> entries(in.begin() + static_cast<long>(std::min(in.size(), binary + 2)), in.end());
    std::sort(entries.begin(), entries.end());
    out.insert(out.end(), entries.begin(), entries.end());
  }
  return out;
}

bool ordered(const std::string& kind, const std::string& object, const std::string& theirs,
             const std::string& ours) {
  for (const auto& d : kOrderedDifferences) {
    if (d.kind == kind && d.object == object && d.kubectlLine == theirs && d.ourLine == ours) return true;
  }
  return false;
}

class KubectlDiffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kubectl_ = testing::Kubectl133Path();
    if (kubectl_.empty()) {
      const char* ci = std::getenv("CI");
      // A missing kubectl fails the test in CI and only skips it elsewhere.
      if (ci && std::string(ci) == "true") FAIL() << "kubectl 1.33 is required in CI";
      GTEST_SKIP() << "kubectl 1.33 not found; skipping the comparison";
    }
    // Overwrites any inherited TZ and makes the C library reread it before anything in this
    // process formats local time.
    setenv("TZ", kZone, 1);
    tzset();
  }
  std::string kubectl_;
};

TEST_F(KubectlDiffTest, EveryObjectMatchesKubectl) {
  testing::SimProcess sim({"--fixture", TAVRIN_DESCRIBE_FIXTURE});
  ASSERT_TRUE(sim.ok());
  auto cfg = kube::Kubeconfig::Load(sim.kubeconfig());
  ASSERT_TRUE(cfg) << cfg.error().message;
  auto rc = kube::RestConfigBuilder::Build(*cfg, "sim");
  ASSERT_TRUE(rc) << rc.error().message;
  auto client = kube::ClientSet::Create(*rc);
  ASSERT_TRUE(client) << client.error().message;

  std::string failures;
  int compared = 0;
  for (const auto& k : kKinds) {
    auto list = (*client)->List(k.resource, "");
    ASSERT_TRUE(list) << list.error().message;
    json::value v = json::parse(*list);
    for (const auto& item : Items(At(v, {"items"}))) {
      std::string ns = Str(At(item, {"metadata", "namespace"}));
      std::string name = Str(At(item, {"metadata", "name"}));
      std::string object = ns + "/" + name;
      // A new describer is built per object through DescriberFor over the rest config, not
      // DescriberOver.
      auto describer = DescriberFor(k.group, k.kind, *rc);
      ASSERT_NE(describer, nullptr);
      auto ours = describer->Describe(ns, name);
      // Events are switched off on kubectl's side. KUBECONFIG and TZ are passed explicitly so the
      // child reads the simulator's config and uses the same zone.
      RunResult theirs = run({kubectl_, "--context", "sim", "describe", "--show-events=false", k.kubectlName,
                              "-n", ns, name},
                             {"KUBECONFIG=" + sim.kubeconfig(), std::string("TZ=") + kZone});
      if (!ours) {
        failures += std::string(k.kind) + " " + object + ": our describe failed: " + ours.error().message + "\n";
        continue;
      }
      // A kubectl failure is reported unless the object is listed in kKubectlCrashes, in which
      // case our text only has to begin with Name:.
      if (theirs.status != 0) {
        if (!kubectlCrashAllowed(k.kind, object)) {
          failures += std::string(k.kind) + " " + object + ": kubectl failed\n";
        } else if (ours->rfind("Name:", 0) != 0) {
          failures += std::string(k.kind) + " " + object + ": our text does not start with Name\n";
        }
        continue;
      }
      ++compared;
      auto a = lines(theirs.out);
      auto b = lines(*ours);
      // Config map texts are canonicalized on both sides so that the order of data entries does
      // not matter.
      if (std::string(k.kind) == "ConfigMap") {
        a = canonicalConfigMap(a);
        b = canonicalConfigMap(b);
      }
      std::string diff;
      // Lines are compared by index up to the longer text's length, and a missing line shows as
      // <missing>. One inserted line therefore shifts and reports every line after it.
      size_t n = std::max(a.size(), b.size());
      for (size_t i = 0; i < n; ++i) {
        std::string x = i < a.size() ? a[i] : "<missing>";
        std::string y = i < b.size() ? b[i] : "<missing>";
        if (x == y || ordered(k.kind, object, x, y)) continue;
        diff += "  line " + std::to_string(i + 1) + "\n    kubectl: " + x + "\n    ours:    " + y + "\n";
      }
      if (!diff.empty()) failures += std::string(k.kind) + " " + object + ":\n" + diff;
    }
  }
  // Guards against a run that compared nothing, for instance when every object failed on one side.
  EXPECT_GT(compared, 0);
  EXPECT_TRUE(failures.empty()) << failures;
}

}  // namespace
}  // namespace tavrin::describe

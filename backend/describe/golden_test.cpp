// Describes every object of testdata/fixture through the real describers, over an
// in-memory store built from the same files, and compares with testdata/golden/<file>.txt.
// The same objects are described by the reference kubectl in describe_kubectl_diff_test.
// TAVRIN_UPDATE_GOLDEN=1 rewrites the golden files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "backend/describe/kind_describers.h"
#include "backend/describe/object_text.h"
#include "backend/describe/text_format.h"

namespace tavrin::describe {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the golden comparison byte for byte.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True when the object's labels satisfy a selector written as SelectorString writes it.
bool matches(const json::value& obj, std::string_view selector) {
  // Splitting only at top-level commas keeps a set such as tier in (a,b) in one requirement:
  // app=web,tier in (a,b) gives two requirements.
  const json::value* labels = At(obj, {"metadata", "labels"});
  std::vector<std::string> reqs;
  int depth = 0;
  std::string cur;
  for (char c : selector) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      reqs.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // An empty selector gives no requirements, so every object matches.
  if (!cur.empty()) reqs.push_back(cur);
  static const std::regex setRe(R"(^(\S+) (in|notin) \((.*)\)$)");
  for (const std::string& r : reqs) {
    std::smatch m;
    if (std::regex_match(r, m, setRe)) {
      const json::value* v = At(labels, {m[1].str()});
      std::string have = Present(v) ? Str(v) : "";
      // Wrapping both sides in commas matches whole items: label a against (a,b) looks for ,a, in
      // ,a,b,. An absent label is never in, so notin holds for it.
      bool in = ("," + m[3].str() + ",").find("," + have + ",") != std::string::npos && Present(v);
      if ((m[2] == "in") != in) return false;
    } else if (auto eq = r.find('='); eq != std::string::npos) {
      const json::value* v = At(labels, {r.substr(0, eq)});
      if (!Present(v) || Str(v) != r.substr(eq + 1)) return false;
    } else if (!r.empty() && r[0] == '!') {
      if (Present(At(labels, {r.substr(1)}))) return false;
    } else if (!Present(At(labels, {r}))) {
      return false;
    }
  }
  return true;
}

// Serves the fixture objects by kind, namespace and name.
class StoreFetcher : public ObjectFetcher {
 public:
  std::vector<json::value> objects;

  kube::Result<json::value> Get(const kube::ResourceKind& kind, std::string_view ns,
                                std::string_view name) override {
    // Kind, version, namespace and name must all match; the first object that does is returned.
    for (const auto& o : objects) {
      if (plural(o) == kind.plural && version(o) == kind.version && Str(At(o, {"metadata", "namespace"})) == ns &&
          Str(At(o, {"metadata", "name"})) == name) {
        return o;
      }
    }
    // Shaped like the API server's 404 NotFound answer.
    return kube::MakeError(std::string(kind.plural) + " \"" + std::string(name) + "\" not found", 404, "NotFound");
  }
  kube::Result<json::value> List(const kube::ResourceKind& kind, std::string_view ns,
                                 std::string_view selector) override {
    json::array items;
    for (const auto& o : objects) {
      // Unlike Get, this does not compare the version.
      if (plural(o) == kind.plural && Str(At(o, {"metadata", "namespace"})) == ns && matches(o, selector)) {
        items.push_back(o);
      }
    }
    return json::value(json::object{{"items", std::move(items)}});
  }

 private:
  // The lower-cased kind plus s: ConfigMap becomes configmaps, while Ingress is spelled out as
  // ingresses.
  static std::string plural(const json::value& o) {
    std::string kind = Str(At(o, {"kind"}));
    for (auto& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (kind == "ingress") return "ingresses";
    return kind + "s";
  }
  static std::string version(const json::value& o) {
    std::string v = Str(At(o, {"apiVersion"}));
    // apps/v1 gives v1; for v1 there is no slash, so npos+1 wraps to 0 and the whole string is
    // kept.
    return v.substr(v.find('/') + 1);
  }
};

struct KindKey {
  const char* kind;
  const char* group;
};
// Kinds outside this table are still loaded into the store for lookups, but are not described.
constexpr KindKey kDescribed[] = {{"Pod", ""}, {"ConfigMap", ""}, {"Deployment", "apps"},
                                  {"StatefulSet", "apps"}, {"Ingress", "networking.k8s.io"}};

class GoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed zone with a half-hour offset makes local times in the text the same on every
    // machine.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
  }
};

TEST_F(GoldenTest, FixtureObjectsMatchTheirGoldenText) {
  const fs::path dir = fs::path(TAVRIN_DESCRIBE_TESTDATA);
  auto store = std::make_shared<StoreFetcher>();
  std::vector<std::pair<std::string, json::value>> described;
  // Every fixture object is stored, so each describer can find the related objects it gets or
  // lists.
  for (const auto& entry : fs::directory_iterator(dir / "fixture")) {
    if (entry.path().extension() != ".json") continue;
    json::value v = json::parse(readFile(entry.path()));
    store->objects.push_back(v);
    described.emplace_back(entry.path().stem().string(), v);
  }
  // Without this, an empty fixture folder would pass with nothing checked.
  ASSERT_FALSE(described.empty());
  const bool update = std::getenv("TAVRIN_UPDATE_GOLDEN") != nullptr;
  int checked = 0;
  for (const auto& [stem, obj] : described) {
    std::string kind = Str(At(obj, {"kind"}));
    const char* group = nullptr;
    for (const auto& k : kDescribed) {
      // Groups are looked up by kind alone.
      if (kind == k.kind) group = k.group;
    }
    if (group == nullptr) continue;
    auto describer = DescriberOver(group, kind, store);
    ASSERT_NE(describer, nullptr);
    // Namespace and name come from the object itself, so each describer describes the file it was
    // read from.
    auto text = describer->Describe(Str(At(obj, {"metadata", "namespace"})), Str(At(obj, {"metadata", "name"})));
    ASSERT_TRUE(text) << stem << ": " << text.error().message;
    const fs::path golden = dir / "golden" / (stem + ".txt");
    // In update mode the file is written before the comparison, which then passes.
    if (update) {
      fs::create_directories(golden.parent_path());
      std::ofstream(golden, std::ios::binary) << *text;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with TAVRIN_UPDATE_GOLDEN=1";
    EXPECT_EQ(*text, readFile(golden)) << stem;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(PodTextTest, TerminatingPodShowsHowLongDeletionLasts) {
  json::value pod = json::parse(R"({"metadata":{"name":"p","deletionTimestamp":"2026-01-01T00:00:00Z",
      "deletionGracePeriodSeconds":30},"spec":{"containers":[]},"status":{"phase":"Running"}})");
  const std::int64_t deleted = *ParseTime("2026-01-01T00:00:00Z");
  // Passing the deletion time plus 330 s as the current time yields the 5m30s expected below.
  std::string text = PodText(pod, deleted + 330);
  EXPECT_NE(text.find("Status:                    Terminating (lasts 5m30s)\n"
                      "Termination Grace Period:  30s\n"),
            std::string::npos)
      << text;
  // A finished pod keeps its phase even while it is being deleted.
  json::value done = pod;
  done.at("status").at("phase") = "Succeeded";
  EXPECT_NE(PodText(done, deleted + 330).find("Status:       Succeeded\n"), std::string::npos)
      << PodText(done, deleted + 330);
}

// Whatever shape the server sends, describing must not crash.
TEST(RobustnessTest, OddShapesNeverCrash) {
  // Nulls, numbers, strings and lists where objects belong, and objects lacking their usual
  // fields.
  const char* odd[] = {
      R"({})",
      R"({"metadata":null,"spec":null,"status":null})",
      R"({"metadata":{"name":5,"labels":[1,2],"annotations":"x"},"spec":{"containers":{"a":1}}})",
      R"({"spec":{"containers":[null,1,"x",{"name":null,"ports":[null],"env":[null,{"valueFrom":{}}],
          "resources":{"limits":[]},"livenessProbe":{},"volumeMounts":[{}]}],"volumes":[{},null,{"name":"v","unknownKind":{}}],
          "tolerations":[null],"topologySpreadConstraints":[{"labelSelector":{"matchExpressions":[{}]}}]},
         "status":{"containerStatuses":[{"name":null,"state":{"terminated":{}}}],"podIPs":[null],"conditions":[5]}})",
      R"({"spec":{"template":{"spec":{"containers":[{"resources":{"limits":{"cpu":"lots"}}}]}},
          "strategy":{"rollingUpdate":{}},"volumeClaimTemplates":[{}]},"status":{"conditions":[{}]}})",
      R"({"spec":{"rules":[{"http":{"paths":[{},{"backend":{"service":{}}}]}},null],"tls":[{}],
          "defaultBackend":{"resource":{}}},"status":{"loadBalancer":{"ingress":[{}]}}})",
  };
  for (const char* text : odd) {
    json::value v = json::parse(text);
    // An empty object is passed wherever a text function takes a related object.
    json::value empty = json::parse("{}");
    EXPECT_FALSE(PodText(v, 0).empty()) << text;
    EXPECT_FALSE(DeploymentText(v, &empty).empty()) << text;
    EXPECT_FALSE(StatefulSetText(v, empty).empty()) << text;
    EXPECT_FALSE(ConfigMapText(v).empty()) << text;
    EXPECT_FALSE(IngressText(v, {}).empty()) << text;
    // The same shapes also go through the v1beta1-to-v1 Ingress conversion first.
    EXPECT_FALSE(IngressText(IngressV1beta1ToV1(v), {}).empty()) << text;
  }
  json::value unknown = json::parse(R"({"spec":{"volumes":[{"name":"v","futureKind":{}}]}})");
  // A volume kind the code does not know is listed under its name as <unknown>.
  EXPECT_NE(PodText(unknown, 0).find("  v:\n  <unknown>\n"), std::string::npos) << PodText(unknown, 0);
}

}  // namespace
}  // namespace tavrin::describe

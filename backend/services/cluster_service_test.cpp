/*
 * Checks the JSON envelopes the cluster service answers with against a simulated Kubernetes
 * process that is started once for the whole suite. Most tests compare the service's answer with a
 * direct client-set read of the same cluster, so they never depend on fixed object names. Three
 * contexts are used: "sim" answers normally, "sim-down" cannot be reached, and "sim-restricted" is
 * refused by the server for some kinds. The simulator, config, logger and service are shared
 * static state. Tests that delete or restart objects change what later tests will read.
 */
#include "backend/services/cluster_service.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <set>
#include <thread>

#include "backend/config/config.h"
#include "backend/kube/resource_kind.h"
#include "tools/kube-sim/sim_process.h"

namespace tavrin::services {
namespace {

namespace json = boost::json;

// The exact leading bytes of a success envelope, up to the start of the data value. okData depends
// on this match being byte-exact, so a reordered key or an added space makes it return empty.
constexpr std::string_view kOkPrefix = R"({"success":true,"msg":"","data":)";

// Parses an envelope and checks it has exactly success, msg and data, in that order. It returns an
// empty object on failure so that later lookups yield null and comparisons fail instead of
// crashing.
json::object parseEnvelope(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  EXPECT_FALSE(ec) << text.substr(0, 300);
  // A parse error or a non-object returns an empty object; operator[] on it then inserts null.
  if (ec || !v.is_object()) return {};
  json::object o = v.as_object();
  // Exactly the three members, in this order.
  std::vector<std::string> keys;
  // A boost::json object keeps members in insertion order, so this loop reproduces the order of
  // the text.
  for (const auto& kv : o) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "msg", "data"})) << text.substr(0, 300);
  return o;
}

// The text of "data" in a success envelope; large data may sit behind white space.
std::string_view okData(const std::string& envelope) {
  // Example: for {"success":true,"msg":"","data":[]} the view skips the prefix and drops the final
  // brace, which leaves "[]".
  if (envelope.rfind(kOkPrefix, 0) != 0 || envelope.back() != '}') return {};
  const std::string_view data =
      std::string_view(envelope).substr(kOkPrefix.size(), envelope.size() - kOkPrefix.size() - 1);
  // All-whitespace data gives an empty view, which callers treat as a failure.
  const std::size_t start = data.find_first_not_of(" \t\r\n");
  return start == std::string_view::npos ? std::string_view() : data.substr(start);
}

class ClusterServiceTest : public ::testing::Test {
 protected:
  // The simulator is started first because its kubeconfig feeds the config. The service is then
  // started with that config and the logger.
  static void SetUpTestSuite() {
    sim_ = new testing::SimProcess();
    ASSERT_TRUE(sim_->ok());
    auto conf = config::NewConfig(sim_->kubeconfig());
    ASSERT_TRUE(conf) << conf.error().message;
    conf_ = new config::Config(*conf);
    logger_ = logwrap::LogWrap::New("cluster-service-test", std::cout, true);
    service_ = new clusterService();
    service_->Start(AppContext{}, *conf_, logger_);
  }
  // Deletes in reverse order of creation, so the service goes before the config it was started
  // with and the simulator goes last.
  static void TearDownTestSuite() {
    delete service_;
    delete conf_;
    delete sim_;
    logger_.reset();
  }

  // The objects of a list, parsed, straight from the client without the service.
  static json::array direct(const kube::ResourceKind& kind, const std::string& ns, const std::string& ctx = "sim") {
    // Defaults to "sim". Other callers pass no context here.
    auto cs = conf_->GetClientSet(ctx);
    EXPECT_TRUE(cs);
    auto body = (*cs)->List(kind, ns);
    EXPECT_TRUE(body) << body.error().message;
    // Takes the raw "items" array of the list body so tests can compare it with what the service
    // returned.
    return json::parse(*body).as_object()["items"].as_array();
  }
  // at() throws when metadata or name is missing, so a malformed item fails loudly instead of
  // yielding an empty name.
  static std::string nameOf(const json::value& object) {
    return std::string(object.at("metadata").at("name").as_string());
  }
  static std::string namespaceOf(const json::value& object) {
    return std::string(object.at("metadata").at("namespace").as_string());
  }

  static testing::SimProcess* sim_;
  static config::Config* conf_;
  static std::shared_ptr<logwrap::LogWrap> logger_;
  static clusterService* service_;
};
testing::SimProcess* ClusterServiceTest::sim_ = nullptr;
config::Config* ClusterServiceTest::conf_ = nullptr;
std::shared_ptr<logwrap::LogWrap> ClusterServiceTest::logger_;
clusterService* ClusterServiceTest::service_ = nullptr;

// Runs twice to show that a repeated call returns the same set. Each entry must carry only
// contextName.
TEST_F(ClusterServiceTest, GetClustersListsEveryRegisteredContext) {
  std::set<std::string> want;
  // The expected set is every context the config registered, and it must include "sim".
  for (const auto& [name, cluster] : conf_->KubeClusters()) want.insert(name);
  ASSERT_TRUE(want.count("sim"));
  for (int round = 0; round < 2; ++round) {
    auto env = parseEnvelope(service_->GetClusters());
    EXPECT_EQ(env["success"], true);
    EXPECT_EQ(env["msg"], "");
    std::set<std::string> got;
    for (const auto& c : env["data"].as_array()) {
      EXPECT_EQ(c.as_object().size(), 1u);
      got.insert(std::string(c.at("contextName").as_string()));
    }
    EXPECT_EQ(got, want);
  }
}

// A service that was never started has an empty registry. GetClusters still succeeds with an empty
// array, while each context lookup fails with its own method's message.
TEST(ClusterServiceUnstartedTest, AnswersFromAnEmptyRegistry) {
  clusterService fresh;
  EXPECT_EQ(fresh.GetClusters(), R"({"success":true,"msg":"","data":[]})");
  EXPECT_EQ(fresh.GetPods("sim", ""), R"({"success":false,"msg":"Failed to find context name","data":[]})");
  EXPECT_EQ(fresh.GetDeployments("sim", ""),
            R"({"success":false,"msg":"Failed to find context name sim","data":[]})");
  EXPECT_EQ(fresh.DescribePod("sim", "default", "x"),
            R"({"success":false,"msg":"Failed to find rest config name","data":""})");
}

// A name the registry does not hold (exactly: letter case counts) fails before any request.
TEST_F(ClusterServiceTest, UnknownContextAnswersEachMethodsLookupMessage) {
  for (const std::string ctx : {"nope", "SIM", "sim "}) {
    const clusterService& s = *service_;
    // On failure the data shape depends on the method: [] for most lists, null for ingresses, ""
    // for describe and delete, and {} for restart. Only the Deployments and StatefulSets messages
    // append the context name.
    const std::pair<std::string, std::string> cases[] = {
        {s.GetNamespaces(ctx), R"({"success":false,"msg":"Failed to find context name","data":[]})"},
        {s.GetPods(ctx, ""), R"({"success":false,"msg":"Failed to find context name","data":[]})"},
        {s.GetConfigMaps(ctx, ""), R"({"success":false,"msg":"Failed to find context name","data":[]})"},
        {s.GetIngresses(ctx, ""), R"({"success":false,"msg":"Failed to find context name","data":null})"},
        {s.GetDeployments(ctx, ""),
         R"({"success":false,"msg":"Failed to find context name )" + ctx + R"(","data":[]})"},
        {s.GetStatefulSets(ctx, ""),
         R"({"success":false,"msg":"Failed to find context name )" + ctx + R"(","data":[]})"},
        {s.DescribePod(ctx, "default", "x"),
         R"({"success":false,"msg":"Failed to find rest config name","data":""})"},
        {s.DescribeDeployment(ctx, "default", "x"),
         R"({"success":false,"msg":"Failed to find rest config name","data":""})"},
        {s.DescribeStatefulSet(ctx, "default", "x"),
         R"({"success":false,"msg":"Failed to find rest config name","data":""})"},
        {s.DescribeConfigMap(ctx, "default", "x"),
         R"({"success":false,"msg":"Failed to find rest config name","data":""})"},
        {s.DescribeIngress(ctx, "default", "x"),
         R"({"success":false,"msg":"Failed to find rest config name","data":""})"},
        {s.DeletePod(ctx, "default", "x"), R"({"success":false,"msg":"Failed to find context name","data":""})"},
        {s.DeleteIngress(ctx, "default", "x"),
         R"({"success":false,"msg":"Failed to find context name","data":""})"},
        {s.RestartDeployment(ctx, "default", "x"),
         R"({"success":false,"msg":"Failed to find context name","data":{}})"},
        {s.RestartStatefulSet(ctx, "default", "x"),
         R"({"success":false,"msg":"Failed to find context name","data":{}})"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want) << "context " << ctx;
  }
}

// The family A lists drop the API error; the family B lists name the context and carry it.
TEST_F(ClusterServiceTest, UnreachableClusterAnswersEachMethodsRequestMessage) {
  const clusterService& s = *service_;
  // sim-down exists in the config, so these failures come from the request itself and not from the
  // lookup.
  const std::pair<std::string, std::string> fixed[] = {
      {s.GetNamespaces("sim-down"), R"({"success":false,"msg":"Failed to list Namespaces","data":[]})"},
      {s.GetPods("sim-down", ""), R"({"success":false,"msg":"Failed to list Pods","data":[]})"},
      {s.GetConfigMaps("sim-down", ""), R"({"success":false,"msg":"Failed to list ConfigMaps","data":[]})"},
      {s.GetIngresses("sim-down", ""), R"({"success":false,"msg":"Failed to list Ingresses","data":null})"},
      {s.DeletePod("sim-down", "default", "x"), R"({"success":false,"msg":"Failed to delete Pod","data":""})"},
      {s.DeleteIngress("sim-down", "default", "x"),
       R"({"success":false,"msg":"Failed to delete Ingress","data":""})"},
      {s.RestartDeployment("sim-down", "default", "x"),
       R"({"success":false,"msg":"Failed to get Deployment","data":{}})"},
      {s.RestartStatefulSet("sim-down", "default", "x"),
       R"({"success":false,"msg":"Failed to get StatefulSet","data":{}})"},
  };
  for (const auto& [got, want] : fixed) EXPECT_EQ(got, want);

  auto cs = conf_->GetClientSet("sim-down");
  ASSERT_TRUE(cs);
  for (const auto& [got, kind, plural] :
       {std::tuple{s.GetDeployments("sim-down", ""), kube::kDeployments, "Deployments"},
        std::tuple{s.GetStatefulSets("sim-down", ""), kube::kStatefulSets, "StatefulSets"}}) {
    auto env = parseEnvelope(got);
    // The same list must fail when made directly, and its error text is what the service appends
    // after "for sim-down: ".
    auto err = (*cs)->List(kind, "");
    ASSERT_FALSE(err);
    EXPECT_EQ(env["success"], false);
    EXPECT_EQ(std::string(env["msg"].as_string()), std::string("Failed to list ") + plural + " for sim-down: " + err.error().message);
    // A non-empty message keeps the comparison above from passing on an empty suffix.
    EXPECT_FALSE(err.error().message.empty());
    EXPECT_EQ(env["data"], json::array());
  }
}

// The server refuses this user's Deployments and StatefulSets lists with 403 and a "forbidden"
// message, and the service carries that message through unchanged.
TEST_F(ClusterServiceTest, RestrictedUserGetsTheServersRefusal) {
  const clusterService& s = *service_;
  auto cs = conf_->GetClientSet("sim-restricted");
  ASSERT_TRUE(cs);
  for (const auto& [got, kind, plural] :
       {std::tuple{s.GetDeployments("sim-restricted", ""), kube::kDeployments, "Deployments"},
        std::tuple{s.GetStatefulSets("sim-restricted", ""), kube::kStatefulSets, "StatefulSets"}}) {
    auto refusal = (*cs)->List(kind, "");
    ASSERT_FALSE(refusal);
    EXPECT_EQ(refusal.error().code, 403);
    EXPECT_NE(refusal.error().message.find("forbidden"), std::string::npos) << refusal.error().message;
    auto env = parseEnvelope(got);
    EXPECT_EQ(std::string(env["msg"].as_string()),
              std::string("Failed to list ") + plural + " for sim-restricted: " + refusal.error().message);
    EXPECT_EQ(env["data"], json::array());
  }
  // What the restricted user may list still works through the same service.
  EXPECT_TRUE(parseEnvelope(s.GetPods("sim-restricted", ""))["success"].as_bool());
  // The restart fails at its Get step with the same text that a missing object would produce.
  EXPECT_EQ(s.RestartDeployment("sim-restricted", "default", "web"),
            R"({"success":false,"msg":"Failed to get Deployment","data":{}})");
}

// The items reach "data" byte for byte as the server sent them, for every list method.
TEST_F(ClusterServiceTest, ListsPassItemsThroughUnchanged) {
  auto cs = conf_->GetClientSet("sim");
  ASSERT_TRUE(cs);
  const clusterService& s = *service_;
  // Every list is taken over all namespaces (""), and each is checked against a direct list of the
  // same kind.
  const std::tuple<std::string, const kube::ResourceKind*> cases[] = {
      {s.GetPods("sim", ""), &kube::kPods},
      {s.GetConfigMaps("sim", ""), &kube::kConfigMaps},
      {s.GetIngresses("sim", ""), &kube::kIngresses},
      {s.GetDeployments("sim", ""), &kube::kDeployments},
      {s.GetStatefulSets("sim", ""), &kube::kStatefulSets},
  };
  for (const auto& [envelope, kind] : cases) {
    SCOPED_TRACE(std::string(kind->plural));
    auto env = parseEnvelope(envelope);
    ASSERT_EQ(env["success"], true) << env["msg"];
    // The data slice must appear verbatim inside the direct list body. That holds only if the
    // service copied the items text instead of parsing and re-serialising it.
    const std::string_view data = okData(envelope);
    ASSERT_FALSE(data.empty());
    auto body = (*cs)->List(*kind, "");
    ASSERT_TRUE(body);
    EXPECT_NE(body->find(data), std::string::npos) << "items were re-encoded";
    const auto& items = env["data"].as_array();
    ASSERT_FALSE(items.empty());
    std::set<std::string> namespaces;
    for (const auto& item : items) {
      // Items carry neither kind nor apiVersion, as in a list body's items array.
      EXPECT_FALSE(item.as_object().contains("kind"));
      EXPECT_FALSE(item.as_object().contains("apiVersion"));
      namespaces.insert(namespaceOf(item));
    }
    // Only for pods does the test require more than one namespace, which shows that an empty
    // namespace means all namespaces.
    if (kind == &kube::kPods) {
      EXPECT_GT(namespaces.size(), 1u) << "the empty namespace lists all";
    }
  }
}

TEST_F(ClusterServiceTest, NamedNamespaceListsOnlyItsOwn) {
  auto all = direct(kube::kPods, "");
  ASSERT_FALSE(all.empty());
  // Uses the first pod's namespace, so the expected count comes from live data.
  const std::string ns = namespaceOf(all.front());
  auto env = parseEnvelope(service_->GetPods("sim", ns));
  ASSERT_EQ(env["success"], true);
  std::size_t want = 0;
  // Each comparison adds 1 or 0. For example, 3 of 5 pods in that namespace give want = 3.
  for (const auto& p : all) want += namespaceOf(p) == ns;
  EXPECT_EQ(env["data"].as_array().size(), want);
  for (const auto& p : env["data"].as_array()) EXPECT_EQ(namespaceOf(p), ns);

  // A namespace without objects of the kind is an empty array, never null, in both families.
  EXPECT_EQ(service_->GetPods("sim", "no-such-namespace"), R"({"success":true,"msg":"","data":[]})");
  // Ingresses answer null for an unknown context but [] for an empty namespace.
  EXPECT_EQ(service_->GetIngresses("sim", "no-such-namespace"), R"({"success":true,"msg":"","data":[]})");
  EXPECT_EQ(service_->GetDeployments("sim", "no-such-namespace"), R"({"success":true,"msg":"","data":[]})");
}

TEST_F(ClusterServiceTest, GetNamespacesKeepsOnlyTheMetadata) {
  // The direct list is the reference for both the count and the order of items.
  auto want = direct(kube::kNamespaces, "");
  const std::string envelope = service_->GetNamespaces("sim");
  auto env = parseEnvelope(envelope);
  ASSERT_EQ(env["success"], true) << env["msg"];
  const auto& got = env["data"].as_array();
  ASSERT_EQ(got.size(), want.size());
  // At least two namespaces, so an order mismatch between the service and the direct list would
  // show.
  ASSERT_GT(got.size(), 1u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Each item is reduced to a single member, metadata, which must equal the direct item's
    // metadata.
    ASSERT_EQ(got[i].as_object().size(), 1u);
    EXPECT_EQ(got[i].at("metadata"), want[i].at("metadata"));
  }
  // The sim-restricted user may not list namespaces.
  EXPECT_EQ(service_->GetNamespaces("sim-restricted"),
            R"({"success":false,"msg":"Failed to list Namespaces","data":[]})");
}

TEST_F(ClusterServiceTest, DeleteAcceptsExistingAndRefusesMissingObjects) {
  auto pods = direct(kube::kPods, "");
  ASSERT_FALSE(pods.empty());
  // Deletes the last listed pod, which permanently removes it from the shared simulator for later
  // tests.
  const auto& victim = pods.back();
  EXPECT_EQ(service_->DeletePod("sim", namespaceOf(victim), nameOf(victim)), R"({"success":true,"msg":"","data":""})");
  EXPECT_EQ(service_->DeletePod("sim", namespaceOf(victim), "no-such-pod"),
            R"({"success":false,"msg":"Failed to delete Pod","data":""})");

  auto ingresses = direct(kube::kIngresses, "");
  ASSERT_FALSE(ingresses.empty());
  const auto& ingress = ingresses.back();
  EXPECT_EQ(service_->DeleteIngress("sim", namespaceOf(ingress), nameOf(ingress)),
            R"({"success":true,"msg":"","data":""})");
  EXPECT_EQ(service_->DeleteIngress("sim", namespaceOf(ingress), "no-such-ingress"),
            R"({"success":false,"msg":"Failed to delete Ingress","data":""})");
  // The restricted user's delete of an existing pod fails with the same text as a missing pod.
  EXPECT_EQ(service_->DeletePod("sim-restricted", namespaceOf(pods.front()), nameOf(pods.front())),
            R"({"success":false,"msg":"Failed to delete Pod","data":""})");
}

// Sets TZ for the object's lifetime and calls tzset so that local-time conversions follow it. On
// destruction it restores the previous value, or unsets TZ if there was none.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The value is copied because the pointer getenv returns may be invalidated by the setenv call
    // that follows.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTz() {
    if (old_) ::setenv("TZ", old_->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Under POSIX TZ rules the offset sign is west-positive, so "EST5" is UTC-5 and "IST-5:30" is
// UTC+5:30. For example, 12:34:56 UTC in NPT-5:45 is 18:19:56+05:45. The .789 milliseconds never
// appear, and a zero offset is written as Z.
TEST(RestartTimestampTest, LocalTimeWithOffsetOrZ) {
  // 2024-03-05T12:34:56.789Z
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1709642096789LL));
  const std::pair<const char*, const char*> cases[] = {
      {"UTC0", "2024-03-05T12:34:56Z"},
      {"IST-5:30", "2024-03-05T18:04:56+05:30"},
      {"EST5", "2024-03-05T07:34:56-05:00"},
      {"NPT-5:45", "2024-03-05T18:19:56+05:45"},
      {"XYZ+9:30", "2024-03-05T03:04:56-09:30"},
  };
  for (const auto& [tz, want] : cases) {
    ScopedTz scoped(tz);
    EXPECT_EQ(clusterService::restartTimestamp(at), want) << tz;
  }
}

// Restarts stamp only the template's annotation and answer with the object the update returned.
TEST_F(ClusterServiceTest, RestartStampsThePodTemplate) {
  auto cs = conf_->GetClientSet("sim");
  ASSERT_TRUE(cs);
  struct Case {
    const kube::ResourceKind* kind;
    const char* tz;
    std::regex stamp;
  };
  // The deployment is restarted under UTC0 and expects a Z suffix; the stateful set is restarted
  // under IST-5:30 and expects +05:30.
  const Case cases[] = {
      {&kube::kDeployments, "UTC0", std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")},
      {&kube::kStatefulSets, "IST-5:30", std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind->plural));
    // The zone must be set before the restart because the service stamps the time during that
    // call.
    ScopedTz tz(c.tz);
    auto items = direct(*c.kind, "");
    ASSERT_FALSE(items.empty());
    const json::value& before = items.front();
    const std::string ns = namespaceOf(before), name = nameOf(before);
    const std::string envelope = c.kind == &kube::kDeployments ? service_->RestartDeployment("sim", ns, name)
                                                              : service_->RestartStatefulSet("sim", ns, name);
    auto env = parseEnvelope(envelope);
    ASSERT_EQ(env["success"], true) << env["msg"];
    json::value after = env["data"];
    // The answer must equal a fresh Get of the object, so it is the stored object after the
    // update.
    auto stored = (*cs)->Get(*c.kind, ns, name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(after, json::parse(*stored)) << "answers with the updated object";
    // A changed resourceVersion shows that an update actually reached the server.
    EXPECT_NE(after.at("metadata").at("resourceVersion"), before.at("metadata").at("resourceVersion"));

    const auto& annotations = after.at("spec").at("template").at("metadata").at("annotations").as_object();
    const std::string stamp(annotations.at("kubectl.kubernetes.io/restartedAt").as_string());
    EXPECT_TRUE(std::regex_match(stamp, c.stamp)) << stamp;

    // Everything else of the template is as it was.
    json::value expected_template = before.at("spec").at("template");
    auto& meta = expected_template.as_object()["metadata"];
    if (meta.is_null()) meta = json::object();
    auto& ann = meta.as_object()["annotations"];
    if (ann.is_null()) ann = json::object();
    ann.as_object()["kubectl.kubernetes.io/restartedAt"] = stamp;
    EXPECT_EQ(after.at("spec").at("template"), expected_template);
    // The selector must be left untouched by the restart.
    EXPECT_EQ(after.at("spec").at("selector"), before.at("spec").at("selector"));
  }
}

// The describer does the reading and formatting; the service maps its outcome.
TEST_F(ClusterServiceTest, DescribeWrapsTheTextOrTheKindsMessage) {
  auto pods = direct(kube::kPods, "");
  ASSERT_FALSE(pods.empty());
  auto env = parseEnvelope(service_->DescribePod("sim", namespaceOf(pods.front()), nameOf(pods.front())));
  ASSERT_EQ(env["success"], true) << env["msg"];
  const std::string text(env["data"].as_string());
  // The describe text starts with "Name:" and contains no "Events:" section.
  EXPECT_EQ(text.rfind("Name:", 0), 0u) << text.substr(0, 200);
  EXPECT_EQ(text.find("Events:"), std::string::npos);

  const clusterService& s = *service_;
  // Failure messages name the kind in lower case. sim-down has a rest config, so its describe
  // fails at the read with the describe message, not the lookup message.
  const std::pair<std::string, std::string> failures[] = {
      {s.DescribePod("sim", "default", "no-such-pod"), "Failed to describe pod"},
      {s.DescribeDeployment("sim", "default", "no-such-deployment"), "Failed to describe deployment"},
      {s.DescribeStatefulSet("sim", "default", "no-such-statefulset"), "Failed to describe statefulset"},
      {s.DescribeConfigMap("sim", "default", "no-such-configmap"), "Failed to describe configmap"},
      {s.DescribeIngress("sim", "default", "no-such-ingress"), "Failed to describe ingress"},
      {s.DescribePod("sim-down", "default", "x"), "Failed to describe pod"},
  };
  for (const auto& [got, msg] : failures) {
    EXPECT_EQ(got, R"({"success":false,"msg":")" + msg + R"(","data":""})");
  }
}

// A missing object stops the restart at its Get, with the {} data shape.
TEST_F(ClusterServiceTest, RestartOfMissingObjectsFailsTheGet) {
  EXPECT_EQ(service_->RestartDeployment("sim", "default", "no-such-deployment"),
            R"({"success":false,"msg":"Failed to get Deployment","data":{}})");
  EXPECT_EQ(service_->RestartStatefulSet("sim", "default", "no-such-statefulset"),
            R"({"success":false,"msg":"Failed to get StatefulSet","data":{}})");
}

// The object changes between the restart's read and its update: the server refuses the
// stale resource version and the restart answers the update failure, changing nothing.
TEST_F(ClusterServiceTest, RestartLosesToAChangeBetweenItsReadAndItsUpdate) {
  auto cs = conf_->GetClientSet("sim");
  ASSERT_TRUE(cs);
  struct Case {
    const kube::ResourceKind* kind;
    std::string lost;
  };
  const Case cases[] = {
      {&kube::kDeployments, R"({"success":false,"msg":"Failed to update Deployment","data":{}})"},
      {&kube::kStatefulSets, R"({"success":false,"msg":"Failed to update StatefulSet","data":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind->plural));
    auto items = direct(*c.kind, "");
    ASSERT_FALSE(items.empty());
    const std::string ns = namespaceOf(items.back()), name = nameOf(items.back());
    auto current = (*cs)->Get(*c.kind, ns, name);
    ASSERT_TRUE(current);
    // Builds a changed copy of the current object with the label bumped=yes, creating labels when
    // absent. Sending it makes the restart's read stale.
    json::value bumped = json::parse(*current);
    json::value& labels = bumped.as_object()["metadata"].as_object()["labels"];
    if (!labels.is_object()) labels.emplace_object();
    labels.as_object()["bumped"] = "yes";

    // Both of the restart's requests wait 600 ms at the server before they are handled.
    const std::string path = "/apis/apps/v1/namespaces/" + ns + "/" + std::string(c.kind->plural) + "/" + name;
    // The simulator delays the next two requests under this path by 600 ms each, namely the
    // restart's Get and its Update. The restart's update therefore lands at about 1200 ms.
    ASSERT_EQ(sim_->Admin("/sim-admin/faults", R"({"prefix":")" + path + R"(","latency_ms":600,"times":2})"), 200);
    std::string answer;
    std::thread restart([&] {
      answer = c.kind == &kube::kDeployments ? service_->RestartDeployment("sim", ns, name)
                                             : service_->RestartStatefulSet("sim", ns, name);
    });
    // At 900 ms the fault rule is used up, so this update goes through at once, ahead of the
    // restart's delayed update.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));  // read done, update waiting
    auto changed = (*cs)->Update(*c.kind, ns, name, json::serialize(bumped));
    restart.join();
    // The fault rule is cleared before the assertions so that a failed assertion cannot leave it
    // active for later tests.
    sim_->Admin("/sim-admin/faults/clear", "{}");
    ASSERT_TRUE(changed) << changed.error().message;
    EXPECT_EQ(answer, c.lost);
    auto stored = json::parse(*(*cs)->Get(*c.kind, ns, name));
    // The stored version is the one from the test's update, which shows the restart changed
    // nothing.
    EXPECT_EQ(stored.at("metadata").at("resourceVersion"), json::parse(*changed).at("metadata").at("resourceVersion"));
  }
}

// Six threads make five calls each, 30 in all. Even threads list pods on "sim" and odd threads
// query an unknown context, so an answer handed to the wrong caller would show as a mismatch.
TEST_F(ClusterServiceTest, OverlappingCallsEachGetTheirOwnAnswer) {
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        if (t % 2 == 0) {
          if (parseEnvelope(service_->GetPods("sim", ""))["success"] != true) ++mismatches;
        } else if (service_->GetIngresses("nope", "") !=
                   R"({"success":false,"msg":"Failed to find context name","data":null})") {
          ++mismatches;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tavrin::services

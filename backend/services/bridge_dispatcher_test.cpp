/*
 * Checks the bridge dispatcher end to end against a simulated cluster: the published method table,
 * the refusal texts for calls that do not fit a method, that a refused call has no side effect,
 * and that an accepted call returns the cluster service's envelope text. The fixture starts the
 * simulator once per suite, builds a Config from its kubeconfig and hands a copy to the
 * process-wide Cluster() instance. Teardown resets that instance before the config and simulator
 * are freed.
 */
#include "backend/services/bridge_dispatcher.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <iostream>

#include "backend/config/config.h"
#include "backend/kube/resource_kind.h"
#include "backend/services/cluster_service.h"
#include "tools/kube-sim/sim_process.h"

namespace tavrin::services {
namespace {

namespace json = boost::json;

// Whole vectors are compared, not membership, because the table promises a fixed order of services
// and of methods within each.
TEST(BridgeDispatcherMethodsTest, PublishesEveryPageMethodAndNoOthers) {
  const auto& methods = BridgeDispatcher::Methods();
  ASSERT_EQ(methods.size(), 2u);
  EXPECT_EQ(methods[0].first, "clusterService");
  EXPECT_EQ(methods[0].second,
            (std::vector<std::string>{"GetClusters", "GetNamespaces", "GetPods", "GetDeployments",
                                      "GetStatefulSets", "GetConfigMaps", "GetIngresses", "DescribePod",
                                      "DescribeDeployment", "DescribeStatefulSet", "DescribeConfigMap",
                                      "DescribeIngress", "DeletePod", "DeleteIngress", "RestartDeployment",
                                      "RestartStatefulSet"}));
  EXPECT_EQ(methods[1].first, "httpsrvService");
  EXPECT_TRUE(methods[1].second.empty());
}

class BridgeDispatcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new testing::SimProcess();
    ASSERT_TRUE(sim_->ok());
    auto conf = config::NewConfig(sim_->kubeconfig());
    ASSERT_TRUE(conf) << conf.error().message;
    conf_ = new config::Config(*conf);
    Cluster().Start(AppContext{}, *conf_, logwrap::LogWrap::New("bridge-dispatcher-test", std::cout, true));
  }
  static void TearDownTestSuite() {
    // Start with an empty Config and no logger replaces the state, so later suites in the process
    // cannot reach this simulator after it is deleted.
    Cluster().Start(AppContext{}, config::Config(), nullptr);
    delete conf_;
    delete sim_;
  }
  static testing::SimProcess* sim_;
  static config::Config* conf_;
};
testing::SimProcess* BridgeDispatcherTest::sim_ = nullptr;
config::Config* BridgeDispatcherTest::conf_ = nullptr;

TEST_F(BridgeDispatcherTest, RefusesCallsThatDoNotFitTheMethod) {
  struct Case {
    std::string service, method, args, error;
  };
  // One case per refusal path: too few or too many arguments (the text says "1 argument" in the
  // singular), a non-string at a 1-based position, input that is not a JSON array (an object,
  // truncated text or nothing), and names not in the table. Names match case-sensitively, and
  // Start is refused even though clusterService has it, because it is not published.
  const Case cases[] = {
      {"clusterService", "GetPods", R"(["sim"])", "clusterService.GetPods takes 2 arguments, got 1"},
      {"clusterService", "GetPods", R"(["sim","",""])", "clusterService.GetPods takes 2 arguments, got 3"},
      {"clusterService", "GetClusters", R"([null])", "clusterService.GetClusters takes 0 arguments, got 1"},
      {"clusterService", "GetNamespaces", R"([])", "clusterService.GetNamespaces takes 1 argument, got 0"},
      {"clusterService", "GetPods", R"(["sim",1])", "clusterService.GetPods: argument 2 is not a string"},
      {"clusterService", "GetPods", R"([true,""])", "clusterService.GetPods: argument 1 is not a string"},
      {"clusterService", "DeletePod", R"(["sim",{},"x"])", "clusterService.DeletePod: argument 2 is not a string"},
      {"clusterService", "DeletePod", R"(["sim","a",["x"]])",
       "clusterService.DeletePod: argument 3 is not a string"},
      {"clusterService", "GetPods", R"({"0":"sim","1":""})",
       "clusterService.GetPods: the arguments are not a JSON array"},
      {"clusterService", "GetPods", R"(["sim",")", "clusterService.GetPods: the arguments are not a JSON array"},
      {"clusterService", "GetPods", "", "clusterService.GetPods: the arguments are not a JSON array"},
      {"clusterService", "Start", R"([])", "unknown method clusterService.Start"},
      {"clusterService", "getPods", R"(["sim",""])", "unknown method clusterService.getPods"},
      {"httpsrvService", "HandlePodLogs", R"([])", "unknown method httpsrvService.HandlePodLogs"},
      {"nope", "GetPods", R"(["sim",""])", "unknown method nope.GetPods"},
  };
  for (const auto& c : cases) {
    const BridgeReply reply = BridgeDispatcher::Dispatch(c.service, c.method, c.args);
    EXPECT_FALSE(reply.ok) << c.method << " " << c.args;
    EXPECT_EQ(reply.body, c.error);
  }
}

TEST_F(BridgeDispatcherTest, RefusedCallsDoNotRun) {
  // The pod is read through the suite's own config, not the dispatcher, so the final check does
  // not depend on the code under test.
  auto cs = conf_->GetClientSet("sim");
  ASSERT_TRUE(cs);
  auto pods = json::parse(*(*cs)->List(kube::kPods, "")).at("items").as_array();
  ASSERT_FALSE(pods.empty());
  const std::string ns(pods.front().at("metadata").at("namespace").as_string());
  const std::string name(pods.front().at("metadata").at("name").as_string());
  // DeletePod takes three arguments; this sends a real pod's namespace and name plus a fourth, so
  // only the count check can stop the delete.
  const std::string args4 = json::serialize(json::array{"sim", ns.c_str(), name.c_str(), "extra"});
  EXPECT_FALSE(BridgeDispatcher::Dispatch("clusterService", "DeletePod", args4).ok);
  // Right count but the name is a number, so only the type check can stop it.
  const std::string args_bad = json::serialize(json::array{"sim", ns.c_str(), 7});
  EXPECT_FALSE(BridgeDispatcher::Dispatch("clusterService", "DeletePod", args_bad).ok);
  // The pod still being there shows neither refused call reached the delete.
  EXPECT_TRUE((*cs)->Get(kube::kPods, ns, name)) << "a refused delete still deleted the pod";
}

TEST_F(BridgeDispatcherTest, RunsTheMethodAndAnswersItsEnvelope) {
  // Each case is (service, method, args) and the exact envelope expected; a method failure still
  // arrives inside an ok reply. The second case ends in a space because the deployment list
  // appends the empty context name to its message. The last case spells the context with a JSON
  // escape, which is decoded before the method sees it.
  const std::pair<std::array<std::string, 3>, std::string> cases[] = {
      {{"clusterService", "GetPods", R"(["nope",""])"},
       R"({"success":false,"msg":"Failed to find context name","data":[]})"},
      // JSON null arrives as "", which no context is named.
      {{"clusterService", "GetDeployments", R"([null,null])"},
       R"({"success":false,"msg":"Failed to find context name ","data":[]})"},
      {{"clusterService", "GetPods", R"(["sim","no-such-namespace"])"}, R"({"success":true,"msg":"","data":[]})"},
      {{"clusterService", "DeletePod", R"(["sim","default","no-such-pod"])"},
       R"({"success":false,"msg":"Failed to delete Pod","data":""})"},
      {{"clusterService", "GetStatefulSets", R"(["s\u0069m", "no-such-namespace"])"},
       R"({"success":true,"msg":"","data":[]})"},
  };
  for (const auto& [call, want] : cases) {
    const BridgeReply reply = BridgeDispatcher::Dispatch(call[0], call[1], call[2]);
    // ok is true even where the envelope says success false, because the method did run.
    EXPECT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, want) << call[1] << " " << call[2];
  }
  const BridgeReply clusters = BridgeDispatcher::Dispatch("clusterService", "GetClusters", "[]");
  ASSERT_TRUE(clusters.ok);
  // The sim context must be one entry of the data array; other contexts from the kubeconfig may
  // surround it, so this searches instead of comparing.
  EXPECT_NE(clusters.body.find(R"({"contextName":"sim"})"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::services

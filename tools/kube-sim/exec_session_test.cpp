/*
 * Exercises exec end to end against one simulator process started for the whole suite, using a
 * client that authenticates with the kubeconfig's token. Each test opens a WebSocket session,
 * sends stdin and resize frames by channel number, and reads channels 1 and 3 until the stream
 * ends, checking terminal size, hostname, success and failure status objects, and the HTTP
 * refusals that come before an upgrade.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tools/kube-sim/sim_process.h"
#include "tools/kube-sim/sim_test_client.h"

namespace tavrin::testing {
namespace {
namespace json = boost::json;

class ExecTest : public ::testing::Test {
 protected:
  // One simulator serves every test in the suite and is deleted after the last one.
  static void SetUpTestSuite() { sim_ = new SimProcess(); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  SimTestClient client() const {
    return SimTestClient(sim_->port(), sim_->dir() + "/ca.crt",
                         SimTestClient::TokenOf(sim_->kubeconfig(), "sim-token"));
  }
  // Reads stdout until `want` appears (or the stream ends); returns what came.
  static std::string readUntil(SimTestClient::WebSocket& ws, const std::string& want) {
    std::string out;
    unsigned char ch;
    std::string data;
    while (out.find(want) == std::string::npos && ws.Read(ch, data, 5000))
      if (ch == 1) out += data;
    return out;
  }
  static SimProcess* sim_;
};
SimProcess* ExecTest::sim_ = nullptr;

// A terminal shell with stdin, so resizes apply and output comes on channel 1.
const char* kShell = "/api/v1/namespaces/default/pods/annotated-demo/exec?command=sh&stdin=true&stdout=true&tty=true";

TEST_F(ExecTest, TerminalResizeAndExitStatusOverBothProtocols) {
  for (const char* proto : {"v5.channel.k8s.io", "v4.channel.k8s.io"}) {
    auto ws = client().OpenWebSocket(kShell, proto);
    ASSERT_TRUE(ws);
    ASSERT_EQ(ws->status, 101) << ws->refusal;
    EXPECT_EQ(ws->protocol, proto);
    // The resize goes first so stty sees it; stty size prints rows then columns, hence 27 91
    // below.
    ASSERT_TRUE(ws->Send(4, R"({"Width":91,"Height":27})"));
    ASSERT_TRUE(ws->Send(0, "stty size; echo $HOSTNAME\n"));
    // Reading stops once the pod name appears, since the session sets HOSTNAME to it.
    std::string out = readUntil(*ws, "annotated-demo");
    EXPECT_NE(out.find("27 91"), std::string::npos) << out;
    ASSERT_TRUE(ws->Send(0, "exit 7\n"));
    unsigned char ch = 0;
    std::string data, status;
    // Reads until the stream ends and keeps the last channel 3 frame as the status.
    while (ws->Read(ch, data, 5000))
      if (ch == 3) status = data;
    ASSERT_FALSE(status.empty()) << proto;
    auto st = json::parse(status).as_object();
    EXPECT_EQ(st["status"], "Failure");
    EXPECT_EQ(st["reason"], "NonZeroExitCode");
    auto cause = st["details"].as_object()["causes"].as_array()[0].as_object();
    EXPECT_EQ(cause["reason"], "ExitCode");
    EXPECT_EQ(cause["message"], "7");
  }
}

TEST_F(ExecTest, SuccessfulCommandEndsWithSuccessStatus) {
  // Two command parameters form argv echo hi; without a terminal stdout carries exactly the echoed
  // line.
  auto ws = client().OpenWebSocket(
      "/api/v1/namespaces/default/pods/annotated-demo/exec?command=echo&command=hi&stdout=true&stderr=true",
      "v5.channel.k8s.io");
  ASSERT_TRUE(ws);
  ASSERT_EQ(ws->status, 101);
  unsigned char ch;
  std::string data, out, status;
  while (ws->Read(ch, data, 5000)) {
    if (ch == 1) out += data;
    if (ch == 3) status = data;
  }
  EXPECT_EQ(out, "hi\n");
  EXPECT_EQ(json::parse(status).as_object()["status"], "Success");
}

TEST_F(ExecTest, RefusalsBeforeTheUpgrade) {
  struct Case {
    std::string target, protocols;
    int status;
    std::string message;
  } cases[] = {
      {"/api/v1/namespaces/shop/pods/db-0/exec?command=sh", "v5.channel.k8s.io", 101, ""},
      {"/api/v1/namespaces/default/pods/kitchen-sink/exec?command=sh", "v5.channel.k8s.io", 400,
       "a container name must be specified for pod kitchen-sink, choose one of: [app sidecar]"},
      {"/api/v1/namespaces/default/pods/waiting-demo/exec?command=sh", "v5.channel.k8s.io", 400,
       "unable to upgrade connection: container not found (\"app\")"},
      {"/api/v1/namespaces/default/pods/completed-demo/exec?command=sh", "v5.channel.k8s.io", 400,
       "cannot exec into a container in a completed pod; current phase is Succeeded"},
      {"/api/v1/namespaces/default/pods/nope/exec?command=sh", "v5.channel.k8s.io", 404,
       "pods \"nope\" not found"},
      {"/api/v1/namespaces/shop/pods/db-0/exec", "v5.channel.k8s.io", 400,
       "you must specify at least 1 command"},
      {"/api/v1/namespaces/shop/pods/db-0/exec?command=sh", "v3.channel.k8s.io", 400, ""},
  };
  // Each case gives the expected HTTP status; an empty message skips the message check, and the
  // first case expects a successful 101 upgrade.
  for (const auto& c : cases) {
    auto ws = client().OpenWebSocket(c.target, c.protocols);
    ASSERT_TRUE(ws) << c.target;
    EXPECT_EQ(ws->status, c.status) << c.target;
    if (!c.message.empty()) {
      EXPECT_EQ(json::parse(ws->refusal).as_object()["message"], c.message.c_str()) << c.target;
    }
  }
}

}  // namespace
}  // namespace tavrin::testing

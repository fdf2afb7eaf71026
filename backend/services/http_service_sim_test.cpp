// The streaming server end to end: the registry and the Kubernetes client against the
// simulator, through a real WebSocket client.
#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>
#include <regex>
#include <thread>

#include "backend/config/config.h"
#include "backend/kube/resource_kind.h"
#include "backend/services/config_stream_backend.h"
#include "backend/services/http_service.h"
#include "backend/services/pod_list.h"
#include "backend/services/stream_test_client.h"
#include "tools/kube-sim/sim_process.h"

namespace tavrin::services {
namespace {

using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::WsClient;

// Base64-encodes s for the simulator's admin endpoint, which takes injected log lines as
// lines_base64. The buffer is first sized by encoded_size, then cut to the length that encode
// reports.
std::string b64(const std::string& s) {
  std::string out(boost::beast::detail::base64::encoded_size(s.size()), '\0');
  out.resize(boost::beast::detail::base64::encode(out.data(), s.data(), s.size()));
  return out;
}

// One simulator, one config and one server are shared by every test in the suite. SetUpTestSuite
// builds them in a fixed order: the config is read from the simulator's kubeconfig, and the
// server's backend is built from that config.
class StreamSimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The simulator is started with a log rate, so followed pod logs keep producing new lines.
    // PodLogLinesCarryTimestamps and LogTimeOutEndsTheStream need those lines to arrive.
    sim_ = new tavrin::testing::SimProcess({"--log-rate", "20"});
    ASSERT_TRUE(sim_->ok());
    auto conf = config::NewConfig(sim_->kubeconfig());
    ASSERT_TRUE(conf) << conf.error().message;
    conf_ = new config::Config(*conf);
    svc_ = new httpsrvService();
    // No log sink is given here. These tests check only what reaches the WebSocket client.
    svc_->UseBackend(std::make_shared<ConfigStreamBackend>(*conf_), nullptr);
    // Port 0 lets the system pick a free port. BoundPort waits for the bind to finish, so a failed
    // bind stops the whole suite at this assertion.
    svc_->startHTTPServer(0);
    ASSERT_GT(svc_->BoundPort(), 0);
  }
  // The order is the reverse of creation. The server goes first; its destructor waits for its
  // streams, and those streams were served through the config and the simulator that are deleted
  // after it.
  static void TearDownTestSuite() {
    delete svc_;
    delete conf_;
    delete sim_;
  }

  // Builds path?token=...&k=v. Unlike the scripted suite's helper, values are not percent-encoded,
  // so every value passed here must already be URL-safe, as pod names and plain numbers are.
  std::string url(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params) {
    std::string u = path + "?token=" + svc_->Token();
    for (const auto& [k, v] : params) u += "&" + k + "=" + v;
    return u;
  }

  // Pods of ns whose name starts with prefix.
  std::vector<PodContainers> pods(const std::string& ns, const std::string& prefix) {
    // The pods are listed through the same "sim" client set the server uses, so the test and the
    // server see the same pod names. EXPECT_* is used instead of ASSERT_* because ASSERT_* only
    // works in functions that return void.
    auto cs = conf_->GetClientSet("sim");
    EXPECT_TRUE(cs);
    auto body = (*cs)->List(kube::kPods, ns);
    EXPECT_TRUE(body);
    auto all = ParsePodList(*body);
    EXPECT_TRUE(all);
    std::vector<PodContainers> out;
    for (auto& p : *all) {
      // rfind(prefix, 0) == 0 is a starts-with test. This means "web-" also matches web-api's
      // pods, which PodLogRefusals filters out by container count.
      if (p.name.rfind(prefix, 0) == 0) out.push_back(p);
    }
    return out;
  }

  // Collects messages until the server ends the connection. A read time-out counts as a failure,
  // and so does a close frame, because the server is expected to just drop the connection. Each
  // read gets the full limit again, so the total wait can be longer than limit.
  static std::vector<WsClient::Message> readToEnd(WsClient& ws, std::chrono::milliseconds limit = 15s) {
    std::vector<WsClient::Message> all;
    for (;;) {
      auto m = ws.Read(limit);
      if (!m.ok) {
        EXPECT_FALSE(m.timed_out);
        EXPECT_EQ(m.error.find("gracefully closed"), std::string::npos) << "close frame sent";
        return all;
      }
      all.push_back(std::move(m));
    }
  }

  static tavrin::testing::SimProcess* sim_;
  static config::Config* conf_;
  static httpsrvService* svc_;
};
tavrin::testing::SimProcess* StreamSimTest::sim_ = nullptr;
config::Config* StreamSimTest::conf_ = nullptr;
httpsrvService* StreamSimTest::svc_ = nullptr;

// tailLines=5 gives five lines from history, and the sixth and seventh reads can only be satisfied
// by followed lines. Every one of them must carry a nanosecond timestamp.
TEST_F(StreamSimTest, PodLogLinesCarryTimestamps) {
  auto nginx = pods("default", "nginx-");
  ASSERT_FALSE(nginx.empty());
  WsClient ws;
  ASSERT_TRUE(ws.Connect(svc_->BoundPort(), url("/api/pods/logs", {{"contextName", "sim"}, {"namespace", "default"},
                                                                   {"name", nginx[0].name}, {"tailLines", "5"}})));
  // The pattern is an RFC 3339 UTC time with nine fractional digits, a space, the text, and
  // exactly one newline at the end. Each text frame therefore carries exactly one log line.
  const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z .*\n$)");
  for (int i = 0; i < 7; ++i) {  // five earlier lines, then followed ones
    auto m = ws.Read();
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_FALSE(m.binary);
    EXPECT_TRUE(std::regex_match(m.data, stamp)) << m.data;
  }
}

TEST_F(StreamSimTest, PodLogRefusals) {
  // "web-" also starts the names of web-api's pods, which have one container.
  auto web = pods("shop", "web-");
  // Only pods with two or more containers are kept. For those, asking for logs without a container
  // name is refused.
  std::erase_if(web, [](const PodContainers& p) { return p.containers.size() < 2; });
  ASSERT_FALSE(web.empty());
  struct Case {
    std::string pod, container, want_prefix;
  };
  // Each case must produce exactly one text message that starts with want_prefix, followed by the
  // connection being dropped.
  const Case cases[] = {
      {"nope", "", "Error getting log stream: pods \"nope\" not found"},
      {web[0].name, "", "Error getting log stream: a container name must be specified for pod " + web[0].name},
  };
  for (const auto& c : cases) {
    WsClient ws;
    std::vector<std::pair<std::string, std::string>> params = {{"contextName", "sim"}, {"namespace", "shop"}, {"name", c.pod}};
    ASSERT_TRUE(ws.Connect(svc_->BoundPort(), url("/api/pods/logs", params)));
    auto msgs = readToEnd(ws);
    ASSERT_EQ(msgs.size(), 1u) << c.pod;
    EXPECT_EQ(msgs[0].data.rfind(c.want_prefix, 0), 0u) << msgs[0].data;
  }
}

TEST_F(StreamSimTest, InvalidUtf8LineArrivesRepaired) {
  auto nginx = pods("default", "nginx-");
  ASSERT_GE(nginx.size(), 2u);
  const std::string& pod = nginx[1].name;
  // Injects a line with a broken byte sequence into the second nginx pod through the simulator's
  // admin API; the call must answer 200. With tailLines=1 below, this injected line is the first
  // one read.
  ASSERT_EQ(sim_->Admin("/sim-admin/logs", R"({"namespace":"default","pod":")" + pod +
                                               R"(","container":"nginx","lines_base64":[")" +
                                               b64("bad \xC3\x28 byte\n") + R"("]})"),
            200);
  WsClient ws;
  ASSERT_TRUE(ws.Connect(svc_->BoundPort(), url("/api/pods/logs", {{"contextName", "sim"}, {"namespace", "default"},
                                                                   {"name", pod}, {"tailLines", "1"}})));
  auto m = ws.Read();
  ASSERT_TRUE(m.ok) << m.error;
  // \xC3 opens a two-byte sequence, but \x28 cannot continue it. Only the lead byte is replaced
  // with U+FFFD (EF BF BD), and the '(' survives unchanged.
  EXPECT_NE(m.data.find("bad \xEF\xBF\xBD( byte\n"), std::string::npos) << m.data;
  // Removes the injected lines so later tests see only the simulator's own output. This step is
  // skipped when an assertion above aborts the test.
  sim_->Admin("/sim-admin/logs/clear", "{}");
}

TEST_F(StreamSimTest, LogTimeOutEndsTheStream) {
  // A registry of its own, so the shortened time-out stays with this test.
  httpsrvService svc;
  // Uses the same config but a separate server, so svc_'s settings stay unchanged for the other
  // tests.
  svc.UseBackend(std::make_shared<ConfigStreamBackend>(*conf_), nullptr);
  svc.SetLogTimeoutForTesting(1500ms);
  svc.startHTTPServer(0);
  auto nginx = pods("default", "nginx-");
  ASSERT_FALSE(nginx.empty());
  WsClient ws;
  // tailLines=0 means no history is sent; only followed lines arrive before the time-out.
  ASSERT_TRUE(ws.Connect(svc.BoundPort(), "/api/pods/logs?token=" + svc.Token() +
                                              "&contextName=sim&namespace=default&tailLines=0&name=" + nginx[0].name));
  auto start = std::chrono::steady_clock::now();
  // Each read may wait 10 s, well beyond the 1.5 s log time-out. The stream's end must therefore
  // come from the server, not from the reader.
  auto msgs = readToEnd(ws, 10s);
  ASSERT_FALSE(msgs.empty());
  // The last message is the read error. Only its prefix is checked, because the rest of the text
  // comes from the API client.
  EXPECT_EQ(msgs.back().data.rfind("Error reading logs: ", 0), 0u) << msgs.back().data;
  // More than two messages show that lines were flowing until the time-out cut the stream, rather
  // than the stream being refused at once.
  EXPECT_GT(msgs.size(), 2u) << "lines flow until the time-out";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(StreamSimTest, DeploymentPodDiscovery) {
  struct Case {
    std::string deployment;
    int pods;
    std::string container;
  };
  // The names "web", "web-api" and "webapp" share prefixes. Each case checks that pod discovery
  // for one deployment finds exactly its own pods, with the count and container name the
  // simulator's shop namespace holds.
  const Case cases[] = {{"web", 2, "web"}, {"web-api", 2, "api"}, {"webapp", 1, "webapp"}};
  for (const auto& c : cases) {
    WsClient ws;
    ASSERT_TRUE(ws.Connect(svc_->BoundPort(), url("/api/deployments/logs", {{"contextName", "sim"}, {"namespace", "shop"},
                                                                            {"name", c.deployment}})));
    auto first = ws.Read();
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.data, "Getting logs for deployment " + c.deployment + " in namespace shop\n");
    auto found = ws.Read();
    ASSERT_TRUE(found.ok);
    EXPECT_EQ(found.data, "Found " + std::to_string(c.pods) + " pods for deployment " + c.deployment + "\n");
    // Lines of the pods' containers, and for web the header of its init container.
    std::string all;
    // Deployment log lines are prefixed with "[pod/container] ". So, for example, "/web] " marks a
    // line from a container named web.
    const std::string line_mark = "/" + c.container + "] ";
    auto seen = [&] {
      return all.find(line_mark) != std::string::npos &&
             (c.deployment != "web" || all.find(", init container init-config ===\n") != std::string::npos);
    };
    // Lines from several pods arrive in no fixed order. The loop therefore reads until both marks
    // have been seen or 10 s have passed.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!seen() && std::chrono::steady_clock::now() < until) {
      auto m = ws.Read(5s);
      if (!m.ok) break;
      all += m.data;
    }
    EXPECT_TRUE(seen()) << c.deployment << ": " << all;
    // webapp's own pods do start with "webapp-", so the check for foreign pods applies only to web
    // and web-api.
    if (c.deployment != "webapp") {
      EXPECT_EQ(all.find("[webapp-"), std::string::npos) << all;
    }
  }
}

TEST_F(StreamSimTest, DeploymentPeerClosingEndsTheStream) {
  WsClient ws;
  ASSERT_TRUE(ws.Connect(svc_->BoundPort(), url("/api/deployments/logs", {{"contextName", "sim"}, {"namespace", "shop"},
                                                                          {"name", "web"}})));
  // Waits for the first prefixed line, so the per-container streams are already running when the
  // close frame goes out.
  ASSERT_TRUE(ws.ReadUntil("[web-"));
  ws.SendCloseFrame();
  // A new stream still opens at once: nothing of the old one is held up.
  WsClient again;
  ASSERT_TRUE(again.Connect(svc_->BoundPort(), url("/api/deployments/logs", {{"contextName", "sim"},
                                                                             {"namespace", "shop"}, {"name", "web"}})));
  EXPECT_TRUE(again.ReadUntil("Found 2 pods"));
}

class TerminalSimTest : public StreamSimTest {
 protected:
  std::string podName() {
    auto nginx = pods("default", "nginx-");
    EXPECT_FALSE(nginx.empty());
    // Returns an empty name when no pod is found. open() then goes through the server's error path
    // with that empty pod instead of indexing an empty vector.
    return nginx.empty() ? "" : nginx[0].name;
  }
  bool open(WsClient& ws, const std::string& pod) {
    return ws.Connect(svc_->BoundPort(), url("/api/pods/exec", {{"contextName", "sim"}, {"namespace", "default"},
                                                               {"pod", pod}}));
  }
  // Output until needle shows (everything the shell printed meanwhile in *out).
  static bool expectOutput(WsClient& ws, const std::string& needle, std::string* out = nullptr) {
    std::string all;
    // Reads with a 10 s limit and keeps everything read, so a failure message can show what the
    // shell printed instead.
    bool ok = ws.ReadUntil(needle, &all, 10s);
    if (!ok) ADD_FAILURE() << "no " << needle << " in " << all;
    if (out) *out = all;
    return ok;
  }
};

TEST_F(TerminalSimTest, ResizesAndKeystrokesReachTheShell) {
  WsClient ws;
  ASSERT_TRUE(open(ws, podName()));
  ASSERT_TRUE(ws.SendText("export PS1='$ '\r"));

  ASSERT_TRUE(ws.SendBinary(std::string("\x01\x18\x50", 3)));  // 24 rows, 80 columns
  // The pause lets the resize reach the shell before stty reads the terminal size.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(ws.SendText("stty size\r"));
  expectOutput(ws, "24 80");

  // The JSON form of the resize carries values that do not fit in one byte.
  ASSERT_TRUE(ws.SendText(R"({"type":"resize","cols":300,"rows":70})"));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(ws.SendText("stty size\r"));
  expectOutput(ws, "70 300");

  // A typed brace is input, not a broken resize.
  ASSERT_TRUE(ws.SendText("echo "));
  // A lone "{" in its own text frame is typed like any other text. Together with the next frame,
  // the shell runs echo {b1}.
  ASSERT_TRUE(ws.SendText("{"));
  ASSERT_TRUE(ws.SendText("b1}\r"));
  expectOutput(ws, "{b1}");

  // Ctrl-A (start of line) as a single keystroke.
  ASSERT_TRUE(ws.SendText("cho a1z"));
  // "cho a1z", then Ctrl-A moves the cursor to the start of the line, where "e" completes "echo".
  // The shell then prints a1z.
  ASSERT_TRUE(ws.SendText(std::string("\x01", 1)));
  ASSERT_TRUE(ws.SendText("e\r"));
  expectOutput(ws, "a1z\r\n");

  // Ctrl-B typed as text moves back one character; the binary keep-alive byte does not.
  ASSERT_TRUE(ws.SendText("echo c2"));
  ASSERT_TRUE(ws.SendText(std::string("\x02", 1)));
  ASSERT_TRUE(ws.SendText("X\r"));
  // Ctrl-B steps back over '2', so X lands before it and the output reads cX2.
  expectOutput(ws, "cX2\r\n");
  ASSERT_TRUE(ws.SendText("echo d3"));
  ASSERT_TRUE(ws.SendBinary(std::string("\x02", 1)));
  ASSERT_TRUE(ws.SendText("Y\r"));
  // The binary \x02 is dropped rather than typed, so Y follows d3 directly.
  expectOutput(ws, "d3Y\r\n");

  // exit: the connection ends without a message and without a close frame.
  ASSERT_TRUE(ws.SendText("exit\r"));
  // After exit, anything still arriving must be binary shell output, never a text error message.
  for (const auto& m : readToEnd(ws)) EXPECT_TRUE(m.binary) << m.data;
}

TEST_F(TerminalSimTest, UnknownPodIsAnExecError) {
  WsClient ws;
  ASSERT_TRUE(open(ws, "nope"));
  auto msgs = readToEnd(ws);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_FALSE(msgs[0].binary);
  // An exec refused for an unknown pod yields one text message. The message starts with the exec
  // error prefix and names the pod.
  EXPECT_EQ(msgs[0].data.rfind("Error executing command: ", 0), 0u) << msgs[0].data;
  EXPECT_NE(msgs[0].data.find("nope"), std::string::npos) << msgs[0].data;
}

}  // namespace
}  // namespace tavrin::services

// Faults of the API server, driven through the simulator's fault endpoint, and of servers that
// are no API server at all: every bridge method and stream must answer with its own message
// within its time limit, and the next call must work again.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "backend/config/config.h"
#include "backend/kube/resource_kind.h"
#include "backend/logwrap/log_wrap.h"
#include "backend/services/cluster_service.h"
#include "backend/services/config_stream_backend.h"
#include "backend/services/http_service.h"
#include "backend/services/pod_list.h"
#include "backend/services/stream_test_client.h"
#include "tools/kube-sim/sim_process.h"

namespace tavrin::services {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
namespace asio = boost::asio;
using testing::WsClient;
using Clock = std::chrono::steady_clock;

// Parses a bridge reply as JSON. A parse error records a non-fatal failure. A parse error or a
// non-object reply gives an empty object, so lookups such as bad["success"] yield null and fail
// their comparison instead of crashing.
json::object envelope(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  EXPECT_FALSE(ec) << text.substr(0, 200);
  return ec || !v.is_object() ? json::object{} : v.as_object();
}

// Every message until the server closes; fails the test on a time-out or a close frame.
std::vector<WsClient::Message> readToEnd(WsClient& ws, std::chrono::milliseconds limit = 15s) {
  std::vector<WsClient::Message> all;
  // The deadline is fixed once, so the limit covers the whole stream, not each read.
  auto until = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // Once the deadline has passed, left turns negative and is clamped to 1 ms. For example, at
    // 15.2 s into a 15 s limit, left is -200 ms and Read gets 1 ms, so the next empty read reports
    // timed_out.
    auto m = ws.Read(std::max(left, 1ms));
    // Any failed read ends the stream. The stream must end by the server dropping the connection:
    // a time-out or a graceful close (an error text containing "gracefully closed") each fail the
    // test, but the messages read so far are still returned.
    if (!m.ok) {
      EXPECT_FALSE(m.timed_out) << "the stream did not end within " << limit.count() << " ms";
      EXPECT_EQ(m.error.find("gracefully closed"), std::string::npos) << "close frame sent";
      return all;
    }
    all.push_back(std::move(m));
  }
}

// A TCP server on a free loopback port that is no TLS server: it answers every connection with
// a fixed text (or nothing) and closes it.
class BogusServer {
 public:
  // Binding to port 0 lets the system pick a free port, which is read back after the bind. The
  // thread serves one connection at a time with blocking calls.
  explicit BogusServer(std::string reply) : reply_(std::move(reply)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      while (!stop_) {
        boost::system::error_code ec;
        asio::ip::tcp::socket s(ioc_);
        acceptor_.accept(s, ec);
        // stop_ is checked after accept returns, so the destructor's wake-up connection ends the
        // loop without being answered.
        if (ec || stop_) break;
        // Write errors are ignored. With an empty reply nothing is written and the peer only sees
        // the close.
        asio::write(s, asio::buffer(reply_), ec);
        s.close(ec);
      }
    });
  }
  ~BogusServer() {
    // stop_ is set before the wake-up connection, so the thread sees it as soon as accept returns.
    stop_ = true;
    boost::system::error_code ec;
    // Wake the blocking accept with a connection of our own.
    asio::ip::tcp::socket s(ioc_);
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ec);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::string reply_;
  // ioc_ is never run. It only backs the sockets for the blocking calls, and it is declared before
  // acceptor_ because acceptor_ is built from it.
  asio::io_context ioc_;
  asio::ip::tcp::acceptor acceptor_{ioc_};
  int port_ = 0;
  // Atomic because the destructor writes it on one thread while the accept loop reads it on
  // another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One simulator, configuration, cluster service and stream server are shared by every test in the
// suite. Each test injects faults through the simulator's admin endpoint, and TearDown clears them
// so none carries over to the next test.
class ServiceFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new tavrin::testing::SimProcess({"--log-rate", "50"});
    ASSERT_TRUE(sim_->ok());
    auto conf = config::NewConfig(sim_->kubeconfig());
    ASSERT_TRUE(conf) << conf.error().message;
    // The configuration is copied to the heap so it lives until TearDownTestSuite, after both
    // services that were given it have been deleted.
    conf_ = new config::Config(*conf);
    logger_ = logwrap::LogWrap::New("fault-test", std::cout, false);
    cluster_ = new clusterService();
    cluster_->Start(AppContext{}, *conf_, logger_);
    streams_ = new httpsrvService();
    streams_->UseBackend(std::make_shared<ConfigStreamBackend>(*conf_), nullptr);
    // Port 0 again lets the system choose; the tests reach the stream server through BoundPort.
    streams_->startHTTPServer(0);
    ASSERT_GT(streams_->BoundPort(), 0);
  }
  static void TearDownTestSuite() {
    // Deletion runs in reverse order of creation: the services go before the configuration and the
    // simulator they use.
    delete streams_;
    delete cluster_;
    delete conf_;
    delete sim_;
    logger_.reset();
  }
  // Faults without a "times" limit stay active until cleared, so this keeps one test's faults out
  // of the next.
  void TearDown() override { sim_->Admin("/sim-admin/faults/clear", "{}"); }

  // The admin endpoint must accept the fault with a 200. The body is the fault's JSON, with a path
  // prefix plus one kind of fault.
  static void fault(const std::string& body) { ASSERT_EQ(sim_->Admin("/sim-admin/faults", body), 200) << body; }

  // The token always comes first. Parameters are appended unescaped, so keys and values must not
  // contain '&' or '='.
  static std::string url(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params) {
    std::string u = path + "?token=" + streams_->Token();
    for (const auto& [k, v] : params) u += "&" + k + "=" + v;
    return u;
  }

  // Lists the namespace's pods through the "sim" context and returns the first name that starts
  // with prefix (rfind at 0 is a starts-with test). Any failure along the way gives an empty
  // string, which callers assert against.
  static std::string firstPod(const std::string& ns, const std::string& prefix) {
    auto cs = conf_->GetClientSet("sim");
    if (!cs) return "";
    auto body = (*cs)->List(kube::kPods, ns);
    if (!body) return "";
    auto pods = ParsePodList(*body);
    if (!pods) return "";
    for (const auto& p : *pods)
      if (p.name.rfind(prefix, 0) == 0) return p.name;
    return "";
  }

  static tavrin::testing::SimProcess* sim_;
  static config::Config* conf_;
  static std::shared_ptr<logwrap::LogWrap> logger_;
  static clusterService* cluster_;
  static httpsrvService* streams_;
};
tavrin::testing::SimProcess* ServiceFaultTest::sim_ = nullptr;
config::Config* ServiceFaultTest::conf_ = nullptr;
std::shared_ptr<logwrap::LogWrap> ServiceFaultTest::logger_;
clusterService* ServiceFaultTest::cluster_ = nullptr;
httpsrvService* ServiceFaultTest::streams_ = nullptr;

// A 500 and a connection cut in the middle of the list body: each list method answers its
// own message and failure value, and the same call works once the fault is used up.
TEST_F(ServiceFaultTest, ListFaultsAnswerTheMethodsMessageAndTheNextCallWorks) {
  const clusterService& s = *cluster_;
  // Each case has the path prefix the fault matches, the bridge call, the start of its failure
  // message, and the data value its failure reply carries. Ingresses answer null where the others
  // answer an empty array.
  struct Case {
    const char* prefix;
    std::function<std::string()> call;
    const char* msg_prefix;
    json::value failure;
  };
  const Case cases[] = {
      {"/api/v1/pods", [&] { return s.GetPods("sim", ""); }, "Failed to list Pods", json::array()},
      {"/api/v1/namespaces/shop/pods", [&] { return s.GetPods("sim", "shop"); }, "Failed to list Pods", json::array()},
      {"/api/v1/configmaps", [&] { return s.GetConfigMaps("sim", ""); }, "Failed to list ConfigMaps", json::array()},
      {"/apis/networking.k8s.io/v1/ingresses", [&] { return s.GetIngresses("sim", ""); }, "Failed to list Ingresses",
       nullptr},
      {"/apis/apps/v1/deployments", [&] { return s.GetDeployments("sim", ""); }, "Failed to list Deployments for sim: ",
       json::array()},
      {"/apis/apps/v1/statefulsets", [&] { return s.GetStatefulSets("sim", ""); },
       "Failed to list StatefulSets for sim: ", json::array()},
      {"/api/v1/namespaces", [&] { return s.GetNamespaces("sim"); }, "Failed to list Namespaces", json::array()},
  };
  // Two kinds of fault are tried: an HTTP 500, and a connection cut after 300 bytes of the
  // response. For example, the first pass builds {"prefix":"/api/v1/pods","status":500,"times":1}.
  // "times":1 uses the fault up on the first call, which the second call relies on.
  for (const char* kind : {R"("status":500)", R"("drop_after_bytes":300)"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.prefix) + " " + kind);
      fault(std::string(R"({"prefix":")") + c.prefix + R"(",)" + kind + R"(,"times":1})");
      auto start = Clock::now();
      auto bad = envelope(c.call());
      EXPECT_LT(Clock::now() - start, 10s);
      EXPECT_EQ(bad["success"], false);
      ASSERT_TRUE(bad["msg"].is_string());
      // Only a prefix is compared, because the Deployments and StatefulSets messages carry the
      // context name and an error text after the colon.
      EXPECT_EQ(std::string(bad["msg"].as_string()).rfind(c.msg_prefix, 0), 0u) << bad["msg"];
      EXPECT_EQ(bad["data"], c.failure);
      // Nothing of the broken exchange sticks to the pooled connection.
      auto good = envelope(c.call());
      EXPECT_EQ(good["success"], true) << good["msg"];
      EXPECT_TRUE(good["data"].is_array());
    }
  }
}

TEST_F(ServiceFaultTest, DescribeDeleteAndRestartFaults) {
  const clusterService& s = *cluster_;
  // This fault has no "times" limit, so both the describe and the delete below hit it.
  fault(R"({"prefix":"/api/v1/namespaces/default/pods","status":500})");
  EXPECT_EQ(s.DescribePod("sim", "default", "x"), R"({"success":false,"msg":"Failed to describe pod","data":""})");
  EXPECT_EQ(s.DeletePod("sim", "default", "x"), R"({"success":false,"msg":"Failed to delete Pod","data":""})");
  fault(R"({"prefix":"/apis/apps/v1/namespaces/shop/deployments","drop_after_bytes":100})");
  // The restart fails at its first step, reading the Deployment, and answers an empty object as
  // data.
  EXPECT_EQ(s.RestartDeployment("sim", "shop", "web"), R"({"success":false,"msg":"Failed to get Deployment","data":{}})");
  // Cleared here rather than in TearDown, because the drop fault has no "times" limit and would
  // otherwise break the describe call.
  sim_->Admin("/sim-admin/faults/clear", "{}");
  auto ok = envelope(s.DescribeDeployment("sim", "shop", "web"));
  EXPECT_EQ(ok["success"], true) << ok["msg"];
}

// Cut in the middle of a followed log: the lines before the cut arrive, then the read error.
TEST_F(ServiceFaultTest, LogStreamDroppedMidwayEndsWithTheReadError) {
  std::string pod = firstPod("default", "nginx-");
  ASSERT_FALSE(pod.empty());
  // The fault cuts the followed log's HTTP body after 2000 bytes.
  fault(R"({"prefix":"/api/v1/namespaces/default/pods/)" + pod + R"(/log","drop_after_bytes":2000,"times":1})");
  WsClient ws;
  ASSERT_TRUE(ws.Connect(streams_->BoundPort(), url("/api/pods/logs", {{"contextName", "sim"},
                                                                       {"namespace", "default"},
                                                                       {"name", pod}})));
  auto msgs = readToEnd(ws);
  // At least one log line before the error shows that the lines read before the cut are delivered.
  ASSERT_GE(msgs.size(), 2u);
  // Every message except the last must be a whole line ending in a newline and free of error text;
  // the last one is checked below.
  for (std::size_t i = 0; i + 1 < msgs.size(); ++i) {
    EXPECT_EQ(msgs[i].data.back(), '\n') << msgs[i].data;
    EXPECT_EQ(msgs[i].data.find("Error"), std::string::npos) << msgs[i].data;
  }
  EXPECT_EQ(msgs.back().data.rfind("Error reading logs: ", 0), 0u) << msgs.back().data;
}

TEST_F(ServiceFaultTest, LogStreamRefusedWithA500) {
  std::string pod = firstPod("default", "nginx-");
  ASSERT_FALSE(pod.empty());
  fault(R"({"prefix":"/api/v1/namespaces/default/pods/)" + pod + R"(/log","status":500,"times":1})");
  WsClient ws;
  ASSERT_TRUE(ws.Connect(streams_->BoundPort(), url("/api/pods/logs", {{"contextName", "sim"},
                                                                       {"namespace", "default"},
                                                                       {"name", pod}})));
  auto msgs = readToEnd(ws);
  // A refused log request yields exactly one message, the error, and then the close.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].data.rfind("Error getting log stream: ", 0), 0u) << msgs[0].data;
}

// A stalled API server: the (shortened) request time-out ends the stream with its message,
// and the other streams and calls go on meanwhile.
TEST_F(ServiceFaultTest, StalledLogRequestEndsAtTheTimeOut) {
  std::string pod = firstPod("default", "nginx-");
  ASSERT_FALSE(pod.empty());
  // Shortens the log request time-out to 1.5 s. The fault delays the response by 30 s, so the
  // time-out fires first.
  streams_->SetLogTimeoutForTesting(1500ms);
  fault(R"({"prefix":"/api/v1/namespaces/default/pods/)" + pod + R"(/log","latency_ms":30000,"times":1})");
  WsClient ws;
  auto start = Clock::now();
  ASSERT_TRUE(ws.Connect(streams_->BoundPort(), url("/api/pods/logs", {{"contextName", "sim"},
                                                                       {"namespace", "default"},
                                                                       {"name", pod}})));
  // Meanwhile the bridge answers.
  EXPECT_EQ(envelope(cluster_->GetPods("sim", "shop"))["success"], true);
  auto msgs = readToEnd(ws, 10s);
  // Reset before the assertions below, so a failing assertion cannot skip the reset and leave the
  // short time-out for later tests.
  streams_->SetLogTimeoutForTesting(0ms);
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].data.rfind("Error getting log stream: ", 0), 0u) << msgs[0].data;
}

// The API server's fault endpoint cuts HTTP bodies only, not an upgraded exec connection: the
// cut here is the API server going away in the middle of a shell.
// The API server always sends a status when the command ends, so a connection lost before
// any status must not look to the page as if the user had typed exit.
TEST(TerminalConnectionLostTest, ApiServerGoneMidShellEndsWithTheExecError) {
  // Uses its own simulator instead of the suite's, because the test kills it.
  auto sim = std::make_unique<tavrin::testing::SimProcess>();
  ASSERT_TRUE(sim->ok());
  auto conf = config::NewConfig(sim->kubeconfig());
  ASSERT_TRUE(conf) << conf.error().message;
  auto cs = conf->GetClientSet("sim");
  ASSERT_TRUE(cs);
  auto body = (*cs)->List(kube::kPods, "default");
  ASSERT_TRUE(body);
  auto pods = ParsePodList(*body);
  ASSERT_TRUE(pods);
  std::string pod;
  // There is no break, so the last matching pod is used; any nginx pod will do.
  for (const auto& p : *pods)
    if (p.name.rfind("nginx-", 0) == 0) pod = p.name;
  ASSERT_FALSE(pod.empty());

  httpsrvService srv;
  srv.UseBackend(std::make_shared<ConfigStreamBackend>(*conf), nullptr);
  srv.startHTTPServer(0);
  ASSERT_GT(srv.BoundPort(), 0);
  WsClient ws;
  ASSERT_TRUE(ws.Connect(srv.BoundPort(), "/api/pods/exec?token=" + srv.Token() +
                                              "&contextName=sim&namespace=default&pod=" + pod));
  // The quotes split the word only in the typed command. The terminal's echo of the input reads
  // mark''er, so "marker" appears only in the shell's output, and \r acts as the Enter key.
  ASSERT_TRUE(ws.SendText("echo mark''er\r"));
  ASSERT_TRUE(ws.ReadUntil("marker"));

  auto start = Clock::now();
  sim.reset();  // kills the API server with the shell's connection open
  auto msgs = readToEnd(ws, 10s);
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_FALSE(msgs.empty());
  // Terminal output arrives as binary frames. Only the final message, the error, is text, which
  // sets it apart from a normal end of the command.
  for (std::size_t i = 0; i + 1 < msgs.size(); ++i) EXPECT_TRUE(msgs[i].binary) << msgs[i].data;
  EXPECT_FALSE(msgs.back().binary);
  EXPECT_EQ(msgs.back().data.rfind("Error executing command: ", 0), 0u) << msgs.back().data;
}

TEST_F(ServiceFaultTest, TerminalRefusedWithA500) {
  std::string pod = firstPod("default", "nginx-");
  ASSERT_FALSE(pod.empty());
  fault(R"({"prefix":"/api/v1/namespaces/default/pods/)" + pod + R"(/exec","status":500,"times":1})");
  WsClient ws;
  ASSERT_TRUE(ws.Connect(streams_->BoundPort(), url("/api/pods/exec", {{"contextName", "sim"},
                                                                       {"namespace", "default"},
                                                                       {"pod", pod}})));
  auto msgs = readToEnd(ws);
  // A refused exec gives one text message and no terminal output.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_FALSE(msgs[0].binary);
  EXPECT_EQ(msgs[0].data.rfind("Error executing command: ", 0), 0u) << msgs[0].data;
}

// Clusters whose server is no TLS server, whose exec plugin prints garbage, or whose plugin
// is missing: the registry loads, and every call fails with its method's message at once.
class BrokenClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process id so test runs in parallel do not share files.
    dir_ = std::filesystem::temp_directory_path() / ("tavrin-fault-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    plugin_ = (dir_ / "garbage-plugin").string();
    {
      std::ofstream p(plugin_);
      // The plugin exits normally but prints text that is not JSON, so no credential can be read
      // from it. The marker string is later checked to appear in no reply or log.
      p << "#!/bin/sh\necho 'token=s3cr3t-plugin-output-0123456789 {not json'\n";
    }
    // owner_all includes the execute bit, which the exec plugin needs to run.
    std::filesystem::permissions(plugin_, std::filesystem::perms::owner_all);
    std::ofstream f(dir_ / "config");
    f << "apiVersion: v1\nkind: Config\nclusters:\n";
    for (const char* name : {"plain-http", "silent", "garbage-plugin", "missing-plugin"}) {
      // Only the plain-http cluster points at the server that answers plain HTTP to the TLS
      // handshake. Every other cluster points at the server that closes at once.
      int port = std::string(name) == "plain-http" ? http_.port() : silent_.port();
      f << "- name: " << name << "\n  cluster:\n    server: https://127.0.0.1:" << port
        << "\n    insecure-skip-tls-verify: true\n";
    }
    f << "users:\n- name: token\n  user:\n    token: s3cr3t-user-token-0123456789\n"
      << "- name: garbage-plugin\n  user:\n    exec:\n      apiVersion: client.authentication.k8s.io/v1\n"
      << "      command: " << plugin_ << "\n"
      << "- name: missing-plugin\n  user:\n    exec:\n      apiVersion: client.authentication.k8s.io/v1\n"
      << "      command: " << (dir_ / "no-such-plugin").string() << "\n";
    // The two plugin contexts both use the silent cluster, so their failure has to come from the
    // credential step.
    f << "contexts:\n"
      << "- name: plain-http\n  context: {cluster: plain-http, user: token}\n"
      << "- name: silent\n  context: {cluster: silent, user: token}\n"
      << "- name: garbage-plugin\n  context: {cluster: silent, user: garbage-plugin}\n"
      << "- name: missing-plugin\n  context: {cluster: silent, user: missing-plugin}\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string plugin_;
  // The servers are members built before SetUp runs, so their ports are known when the config file
  // is written. They are destroyed only after TearDown.
  BogusServer http_{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"};
  BogusServer silent_{""};
};

TEST_F(BrokenClusterTest, EveryMethodAnswersItsMessageAndNoSecretShows) {
  auto conf = config::NewConfig((dir_ / "config").string());
  ASSERT_TRUE(conf) << conf.error().message;
  std::ostringstream log;
  clusterService s;
  // The log goes to an in-memory stream so the test can search it for the secret markers at the
  // end.
  s.Start(AppContext{}, *conf, logwrap::LogWrap::New("fault-test-broken", log, true));
  for (const std::string ctx : {"plain-http", "silent", "garbage-plugin", "missing-plugin"}) {
    SCOPED_TRACE(ctx);
    auto start = Clock::now();
    // All four calls in this table must answer these exact replies for each context.
    const std::pair<std::string, std::string> fixed[] = {
        {s.GetPods(ctx, ""), R"({"success":false,"msg":"Failed to list Pods","data":[]})"},
        {s.GetIngresses(ctx, ""), R"({"success":false,"msg":"Failed to list Ingresses","data":null})"},
        {s.DescribePod(ctx, "default", "x"), R"({"success":false,"msg":"Failed to describe pod","data":""})"},
        {s.RestartStatefulSet(ctx, "default", "x"), R"({"success":false,"msg":"Failed to get StatefulSet","data":{}})"},
    };
    for (const auto& [got, want] : fixed) EXPECT_EQ(got, want);
    // The Deployments message carries error detail after the context name, so the test compares
    // only its start and then checks that the detail leaks neither secret marker.
    std::string deployments = s.GetDeployments(ctx, "");
    EXPECT_EQ(deployments.rfind(R"({"success":false,"msg":"Failed to list Deployments for )" + ctx + ": ", 0), 0u)
        << deployments;
    for (const char* secret : {"s3cr3t-user-token", "s3cr3t-plugin-output"})
      EXPECT_EQ(deployments.find(secret), std::string::npos) << deployments;
    // All five calls for one context must finish within 20 s.
    EXPECT_LT(Clock::now() - start, 20s);
  }
  // Checked once after all contexts, so a secret logged for any of them fails the test.
  for (const char* secret : {"s3cr3t-user-token", "s3cr3t-plugin-output"})
    EXPECT_EQ(log.str().find(secret), std::string::npos) << log.str();
}

TEST_F(BrokenClusterTest, StreamsAnswerTheirMessages) {
  auto conf = config::NewConfig((dir_ / "config").string());
  ASSERT_TRUE(conf) << conf.error().message;
  httpsrvService srv;
  srv.UseBackend(std::make_shared<ConfigStreamBackend>(*conf), nullptr);
  srv.startHTTPServer(0);
  ASSERT_GT(srv.BoundPort(), 0);
  const std::string base = "?token=" + srv.Token() + "&namespace=default";
  // The missing-plugin context is not used for the streams.
  for (const std::string ctx : {"plain-http", "silent", "garbage-plugin"}) {
    SCOPED_TRACE(ctx);
    struct Case {
      std::string target, want;
    } cases[] = {
        {"/api/pods/logs" + base + "&name=p&contextName=" + ctx, "Error getting log stream: "},
        {"/api/deployments/logs" + base + "&name=d&contextName=" + ctx,
         "Getting logs for deployment d in namespace default\n"},
        {"/api/pods/exec" + base + "&pod=p&contextName=" + ctx, "Error executing command: "},
    };
    for (const auto& c : cases) {
      WsClient ws;
      ASSERT_TRUE(ws.Connect(srv.BoundPort(), c.target)) << c.target;
      auto msgs = readToEnd(ws);
      ASSERT_FALSE(msgs.empty()) << c.target;
      EXPECT_EQ(msgs[0].data.rfind(c.want, 0), 0u) << msgs[0].data;
      // Every message, not only the first, must be text and must carry neither secret marker.
      for (const auto& m : msgs) {
        EXPECT_FALSE(m.binary);
        for (const char* secret : {"s3cr3t-user-token", "s3cr3t-plugin-output"})
          EXPECT_EQ(m.data.find(secret), std::string::npos) << m.data;
      }
    }
  }
}

}  // namespace
}  // namespace tavrin::services

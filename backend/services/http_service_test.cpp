// The streaming server against scripted clusters, through a real WebSocket client.
#include "backend/services/http_service.h"

#include <gtest/gtest.h>

#include <thread>

#include "backend/services/stream_fakes.h"
#include "backend/services/stream_test_client.h"

namespace tavrin::services {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::FakeCluster;
using testing::HttpRequest;
using testing::LogScript;
using testing::MakeScript;
using testing::WsClient;

// Percent-encodes every byte except letters, digits and "-_.". Each other byte becomes %HH in
// upper-case hex, so "/" becomes "%2F" and "+7" becomes "%2B7". The server then receives a literal
// plus sign rather than a space.
std::string encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Polls p every 10 ms until it is true or limit has passed. It then checks once more, so a
// condition that turns true right at the deadline still counts.
template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return p();
}

// Builds a PodList JSON in which each pod has a single container named "app". extra_spec is
// appended inside each pod's spec object, so it must start with a comma, as the initContainers use
// does.
std::string podList(const std::vector<std::string>& names, const std::string& extra_spec = "") {
  std::string s = R"({"kind":"PodList","items":[)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ",";
    s += R"({"metadata":{"name":")" + names[i] + R"("},"spec":{"containers":[{"name":"app"}])" + extra_spec + "}}";
  }
  return s + "]}";
}

class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cluster_ = std::make_shared<FakeCluster>();
    backend_ = std::make_shared<FakeBackend>();
    backend_->clusters["kind-a"] = cluster_;
    svc_ = std::make_unique<httpsrvService>();
    svc_->SetPageOrigin("tavrin://app");
    // Records each server log line as "<level> <message>". The lock is needed because the server
    // logs from its own threads while the test reads log_.
    svc_->UseBackend(backend_, [this](int level, std::string_view m) {
      std::lock_guard<std::mutex> g(log_lock_);
      log_.push_back(std::to_string(level) + " " + std::string(m));
    });
    svc_->startHTTPServer(0);
    port_ = svc_->BoundPort();
    ASSERT_GT(port_, 0);
  }
  // Destroys the server before the fixture's fakes go away. The destructor waits for the server's
  // streams to end.
  void TearDown() override { svc_.reset(); }

  // path?token=...&k=v...
  std::string url(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params,
                  bool with_token = true) {
    // Without the token, the first parameter must open the query with '?'.
    std::string u = path;
    char sep = '?';
    if (with_token) {
      u += "?token=" + svc_->Token();
      sep = '&';
    }
    for (const auto& [k, v] : params) {
      u += sep + k + "=" + encode(v);
      sep = '&';
    }
    return u;
  }

  // Returns a copy taken under the lock, so the test can scan it while the server keeps logging.
  std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> g(log_lock_);
    return log_;
  }

  std::shared_ptr<FakeCluster> cluster_;
  std::shared_ptr<FakeBackend> backend_;
  std::unique_ptr<httpsrvService> svc_;
  int port_ = 0;
  std::mutex log_lock_;
  std::vector<std::string> log_;
};

// Reads every message until the server drops the connection; the end must not be a close frame.
std::vector<WsClient::Message> readToEnd(WsClient& ws, std::chrono::milliseconds limit = 10s) {
  std::vector<WsClient::Message> all;
  for (;;) {
    auto m = ws.Read(limit);
    if (!m.ok) {
      // A time-out here means the server kept the stream open. The error text containing
      // "gracefully closed" means a close frame came instead of a dropped connection.
      EXPECT_FALSE(m.timed_out) << "the server did not end the stream";
      EXPECT_EQ(m.error.find("gracefully closed"), std::string::npos) << "the server sent a close frame";
      return all;
    }
    all.push_back(std::move(m));
  }
}

TEST_F(HttpServiceTest, AccessChecksComeFirst) {
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string what, target;
    testing::Headers headers;
    int status;
    std::string body;
  };
  // The same query token is reused for the Host cases, so only the Host header differs between
  // them.
  const std::string tok = "token=" + svc_->Token();
  // Each case has an exact status and body. Unknown and malformed paths without a token get the
  // same 403 as stream routes, which shows the access checks come before routing. A prefix of the
  // token is refused, and so is a Host with a foreign name or another port. A localhost Host and a
  // cookie token both pass and reach routing, which answers 404 because no fallback is set. The
  // cookie alone never opens a stream route.
  const Case cases[] = {
      {"no token on a stream route", "/api/pods/logs?contextName=kind-a&namespace=d&name=p", {}, 403, "Forbidden\n"},
      {"no token, unknown path", "/nowhere", {}, 403, "Forbidden\n"},
      {"wrong token", "/api/pods/exec?token=" + std::string(64, '0'), {}, 403, "Forbidden\n"},
      {"token prefix", "/api/pods/exec?token=" + svc_->Token().substr(0, 10), {}, 403, "Forbidden\n"},
      {"foreign Host (rebinding)", "/nowhere?" + tok, {{"Host", "evil.example:" + std::to_string(port_)}}, 403,
       "Forbidden\n"},
      {"Host with another port", "/nowhere?" + tok, {{"Host", "127.0.0.1:1"}}, 403, "Forbidden\n"},
      {"localhost is the same host", "/nowhere?" + tok, {{"Host", "localhost:" + std::to_string(port_)}}, 404,
       "404 page not found\n"},
      {"unknown path", "/api/pods?" + tok, {}, 404, "404 page not found\n"},
      {"trailing slash", "/api/pods/logs/?" + tok, {}, 404, "404 page not found\n"},
      {"cookie token serves other paths", "/index.html", {{"Cookie", "tavrin_token=" + svc_->Token()}}, 404,
       "404 page not found\n"},
      {"cookie token is not enough for streams", "/api/pods/logs", {{"Cookie", "tavrin_token=" + svc_->Token()}},
       403, "Forbidden\n"},
  };
  // Each case is a plain HTTP request without WebSocket headers.
  for (const auto& c : cases) {
    auto a = HttpRequest(port_, c.target, c.headers);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
  }
  // The token itself never reaches the log.
  for (const auto& l : logLines()) EXPECT_EQ(l.find(svc_->Token()), std::string::npos) << l;
}

TEST_F(HttpServiceTest, ParameterAnswersBeforeTheUpgrade) {
  struct Case {
    std::string what, target, method;
    int status;
    std::string body;  // exact, or the wanted start when it ends with "..."
  };
  // Missing parameters are reported before tailLines is parsed. Parse errors are worded in strconv
  // style, and the context name is matched case-sensitively ("Kind-A" gets 500). Without upgrade
  // headers the answer is 400 with the upgrade-failure prefix; the rest of that text is not
  // checked.
  const std::string missing_logs = "Missing required parameters: cluster, namespace, and name are required\n";
  const Case cases[] = {
      {"logs without name", url("/api/pods/logs", {{"contextName", "kind-a"}, {"namespace", "d"}}), "GET", 400,
       missing_logs},
      {"logs tailLines abc", url("/api/pods/logs", {{"contextName", "kind-a"}, {"namespace", "d"}, {"name", "p"},
                                                    {"tailLines", "abc"}}),
       "GET", 400, "Invalid tailLines parameter: strconv.ParseInt: parsing \"abc\": invalid syntax\n"},
      {"logs tailLines too big", url("/api/pods/logs", {{"contextName", "kind-a"}, {"namespace", "d"}, {"name", "p"},
                                                        {"tailLines", "99999999999999999999"}}),
       "GET", 400, "Invalid tailLines parameter: strconv.ParseInt: parsing \"99999999999999999999\": value out of range\n"},
      {"missing wins over a bad tailLines", url("/api/pods/logs", {{"contextName", "kind-a"}, {"namespace", "d"},
                                                                    {"tailLines", "abc"}}),
       "GET", 400, missing_logs},
      {"deployment without namespace", url("/api/deployments/logs", {{"contextName", "kind-a"}, {"name", "web"}}),
       "GET", 400, "Missing required parameters\n"},
      {"terminal without pod", url("/api/pods/exec", {{"contextName", "kind-a"}, {"namespace", "d"}}), "GET", 400,
       "Missing required parameters\n"},
      {"terminal, context in another letter case",
       url("/api/pods/exec", {{"contextName", "Kind-A"}, {"namespace", "d"}, {"pod", "p"}}), "GET", 500,
       "Failed to get client for context Kind-A: context does not exist\n"},
      {"logs, plain GET", url("/api/pods/logs", {{"contextName", "kind-a"}, {"namespace", "d"}, {"name", "p"}}),
       "GET", 400, "Failed to upgrade connection: ..."},
      {"deployment, plain POST", url("/api/deployments/logs", {{"contextName", "kind-a"}, {"namespace", "d"},
                                                               {"name", "web"}}),
       "POST", 400, "Failed to upgrade connection: ..."},
      {"terminal, plain GET", url("/api/pods/exec", {{"contextName", "kind-a"}, {"namespace", "d"}, {"pod", "p"}}),
       "GET", 400, "Failed to upgrade connection: ..."},
  };
  for (const auto& c : cases) {
    auto a = HttpRequest(port_, c.target, {}, c.method);
    EXPECT_EQ(a.status, c.status) << c.what;
    // A wanted body ending in "..." is matched by its prefix only, and the answer must still end
    // with a newline.
    if (c.body.size() > 3 && c.body.substr(c.body.size() - 3) == "...") {
      EXPECT_EQ(a.body.rfind(c.body.substr(0, c.body.size() - 3), 0), 0u) << c.what << ": " << a.body;
      EXPECT_EQ(a.body.back(), '\n') << c.what;
    } else {
      EXPECT_EQ(a.body, c.body) << c.what;
    }
  }
  // A handshake with another method than GET is refused with 405.
  auto a = HttpRequest(port_, url("/api/pods/logs", {{"contextName", "kind-a"}, {"namespace", "d"}, {"name", "p"}}),
                       {{"Connection", "Upgrade"},
                        {"Upgrade", "websocket"},
                        {"Sec-WebSocket-Version", "13"},
                        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}},
                       "POST");
  // A correct handshake sent with POST gets 405, while a plain POST without the handshake gets
  // 400.
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.body.rfind("Failed to upgrade connection: ", 0), 0u);
  // Parameter checks and the upgrade both happen before any log request reaches the fake cluster.
  EXPECT_TRUE(cluster_->LogRequests().empty()) << "no cluster is contacted before the upgrade";
}

TEST_F(HttpServiceTest, OriginTest) {
  cluster_->logs["p/"] = MakeScript({"2024-01-01T00:00:00.000000000Z a\n"}, LogScript::End::kNormal);
  const std::string target = url("/api/pods/logs", {{"contextName", "kind-a"}, {"namespace", "d"}, {"name", "p"}});
  const std::string same = "http://127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string origin;
    bool accepted;
  };
  // Three origins are accepted: none at all, exactly the Host's origin, and the configured page
  // origin. localhost on the same port is a different origin from 127.0.0.1. "null" and lookalikes
  // of the page origin are refused.
  const Case cases[] = {
      {"", true},
      {same, true},
      {"http://localhost:" + std::to_string(port_), false},  // Host says 127.0.0.1: another origin
      {"tavrin://app", true},
      {"http://evil.example", false},
      {"null", false},
      {"tavrin://app.evil", false},
  };
  for (const auto& c : cases) {
    WsClient ws;
    testing::Headers h;
    if (!c.origin.empty()) h.push_back({"Origin", c.origin});
    bool ok = ws.Connect(port_, target, h);
    EXPECT_EQ(ok, c.accepted) << c.origin;
    if (!ok) {
      // refusal() holds the HTTP answer to the handshake that was refused.
      EXPECT_EQ(ws.refusal().status, 403) << c.origin;
    }
  }
}

TEST_F(HttpServiceTest, PodLogLinesWithAndWithoutColours) {
  const std::string ts = "2024-05-01T10:00:00.123456789Z ";
  LogScript script;
  // The chunks split a line in two ("pla" + "in"), so lines must be joined across reads. The final
  // "cut" has no newline and appears in no expected output. A line holding only colour codes
  // becomes ts + "\n" when stripped.
  script.chunks = {ts + "\x1b[31mred\x1b[0m\n" + ts + "pla", "in\n" + ts + "\x1b[1;32m\x1b[0m\n" + ts + "cut"};
  script.end = LogScript::End::kNormal;
  cluster_->logs["p/"] = script;
  cluster_->logs["p/side"] = script;

  struct Case {
    std::vector<std::pair<std::string, std::string>> extra;
    bool stripped;
  };
  // Only the exact value "false" keeps colours. No value, "true", "1" and even "FALSE" all strip
  // them. The last case also names a container, which shows up in its recorded request.
  const Case cases[] = {
      {{}, true},
      {{{"stripColors", "true"}}, true},
      {{{"stripColors", "1"}}, true},
      {{{"stripColors", "FALSE"}}, true},
      {{{"stripColors", "false"}, {"container", "side"}}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> params = {{"contextName", "kind-a"}, {"namespace", "d"},
                                                               {"name", "p"}};
    params.insert(params.end(), c.extra.begin(), c.extra.end());
    WsClient ws;
    ASSERT_TRUE(ws.Connect(port_, url("/api/pods/logs", params)));
    auto msgs = readToEnd(ws);
    std::vector<std::string> got;
    for (const auto& m : msgs) {
      EXPECT_FALSE(m.binary);
      got.push_back(m.data);
    }
    std::vector<std::string> want = c.stripped
                                        ? std::vector<std::string>{ts + "red\n", ts + "plain\n", ts + "\n"}
                                        : std::vector<std::string>{ts + "\x1b[31mred\x1b[0m\n", ts + "plain\n",
                                                                   ts + "\x1b[1;32m\x1b[0m\n"};
    EXPECT_EQ(got, want);
  }
  // The request: follow with timestamps, 100 lines by default, the container only when named.
  const auto requests = cluster_->LogRequests();
  // There is one request per case, and only the fifth names a container.
  ASSERT_EQ(requests.size(), 5u);
  const auto& first = requests[0];
  EXPECT_TRUE(first.follow);
  EXPECT_TRUE(first.timestamps);
  EXPECT_EQ(first.tail_lines, 100);
  EXPECT_EQ(first.container, "");
  EXPECT_EQ(requests[4].container, "side");
  // Every cluster stream must be closed once each connection has ended.
  EXPECT_TRUE(eventually([&] { return cluster_->stats->live == 0; }));
}

TEST_F(HttpServiceTest, PodLogTailLinesPassedOnUnchanged) {
  cluster_->logs["p/"] = MakeScript({}, LogScript::End::kNormal);
  // encode turns "+7" into %2B7, so the server sees "+7" and parses it as 7. Zero and negative
  // values are passed on unchanged.
  for (const char* t : {"0", "-5", "250", "+7"}) {
    WsClient ws;
    ASSERT_TRUE(ws.Connect(port_, url("/api/pods/logs", {{"contextName", "kind-a"}, {"namespace", "d"},
                                                         {"name", "p"}, {"tailLines", t}})));
    readToEnd(ws);
  }
  const auto requests = cluster_->LogRequests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].tail_lines, 0);
  EXPECT_EQ(requests[1].tail_lines, -5);
  EXPECT_EQ(requests[2].tail_lines, 250);
  EXPECT_EQ(requests[3].tail_lines, 7);
}

TEST_F(HttpServiceTest, PodLogErrorMessages) {
  // The script is one full line, then a partial line "2024 half", then a read error. The partial
  // line is never sent; the error follows the full line directly.
  cluster_->logs["p/"] = MakeScript({"2024 one\n", "2024 half"}, LogScript::End::kError,
                                    "context deadline exceeded (Client.Timeout or context cancellation while reading body)");
  // The fake fails with this error when the stream is opened.
  cluster_->logs["multi/"] = MakeScript({}, LogScript::End::kNormal, "",
                                        "a container name must be specified for pod multi, choose one of: [a b]");
  struct Case {
    std::string context, pod;
    std::vector<std::string> want;
  };
  // Failures before the stream opens produce a single message with no trailing newline. A read
  // error arrives after the lines already read.
  const Case cases[] = {
      {"nope", "p", {"Failed to get context: context does not exist"}},
      {"kind-a", "multi",
       {"Error getting log stream: a container name must be specified for pod multi, choose one of: [a b]"}},
      {"kind-a", "gone", {"Error getting log stream: pods \"gone\" not found"}},
      {"kind-a", "p",
       {"2024 one\n",
        "Error reading logs: context deadline exceeded (Client.Timeout or context cancellation while reading body)"}},
  };
  for (const auto& c : cases) {
    WsClient ws;
    ASSERT_TRUE(ws.Connect(port_, url("/api/pods/logs", {{"contextName", c.context}, {"namespace", "d"},
                                                         {"name", c.pod}})));
    std::vector<std::string> got;
    for (auto& m : readToEnd(ws)) got.push_back(m.data);
    EXPECT_EQ(got, c.want) << c.pod;
  }
  auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "2 DEBUG1"), lines.end());
}

TEST_F(HttpServiceTest, PodLogInvalidUtf8IsRepaired) {
  // \xFF and \xFE can never appear in UTF-8, so each becomes its own replacement character. The
  // valid three-byte sequence after them is kept.
  cluster_->logs["p/"] = MakeScript({"ts bin \xFF\xFE ok \xE2\x9C\x93\n", "ts next\n"}, LogScript::End::kNormal);
  WsClient ws;
  ASSERT_TRUE(ws.Connect(port_, url("/api/pods/logs", {{"contextName", "kind-a"}, {"namespace", "d"}, {"name", "p"}})));
  auto msgs = readToEnd(ws);
  // Two messages show that the bad bytes did not end the connection.
  ASSERT_EQ(msgs.size(), 2u) << "an invalid text frame would have ended the connection";
  EXPECT_EQ(msgs[0].data, "ts bin \xEF\xBF\xBD\xEF\xBF\xBD ok \xE2\x9C\x93\n");
  EXPECT_EQ(msgs[1].data, "ts next\n");
}

TEST_F(HttpServiceTest, PodLogPeerLeavingEndsTheRequest) {
  cluster_->logs["p/"] = MakeScript({"ts a\n"}, LogScript::End::kFollow);
  // Both ways of leaving must cancel the cluster request: a close frame, and a TCP drop without
  // one. kFollow keeps the scripted stream open, so only the peer can end it.
  for (bool close_frame : {true, false}) {
    int before = cluster_->stats->cancelled;
    WsClient ws;
    ASSERT_TRUE(ws.Connect(port_, url("/api/pods/logs", {{"contextName", "kind-a"}, {"namespace", "d"}, {"name", "p"}})));
    auto m = ws.Read();
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.data, "ts a\n");
    if (close_frame) {
      ws.SendCloseFrame();
    } else {
      ws.Drop();
    }
    // cancelled is compared against its value before this round, because it accumulates across
    // both rounds.
    EXPECT_TRUE(eventually([&] { return cluster_->stats->cancelled == before + 1; })) << close_frame;
  }
  EXPECT_TRUE(eventually([&] { return cluster_->stats->live == 0; }));
}

TEST_F(HttpServiceTest, DeploymentPodSearches) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> lists;
    std::vector<std::string> want_pods;
    std::vector<std::string> want_selectors;
  };
  // The search order is "app=web", then "app.kubernetes.io/name=web", then all pods (empty
  // selector) filtered by name. The first selector that finds pods ends the search, so the first
  // case never asks for "". In the prefix case, names starting with "web-" are kept (including
  // web-api-x2k9p), while webapp-1 and other-web-1 are not.
  const Case cases[] = {
      {"app label", {{"app=web", podList({"web-1"})}, {"", podList({"web-9"})}}, {"web-1"}, {"app=web"}},
      {"alternate label", {{"app.kubernetes.io/name=web", podList({"x-1", "x-2"})}}, {"x-1", "x-2"},
       {"app=web", "app.kubernetes.io/name=web"}},
      {"name prefix", {{"", podList({"web-7d9f-abcde", "web-api-x2k9p", "webapp-1", "other-web-1"})}},
       {"web-7d9f-abcde", "web-api-x2k9p"}, {"app=web", "app.kubernetes.io/name=web", ""}},
  };
  for (const auto& c : cases) {
    auto cluster = std::make_shared<FakeCluster>();
    cluster->lists = c.lists;
    // Only the expected pods get log scripts, stored under "pod/container".
    for (const auto& p : c.want_pods) cluster->logs[p + "/app"] = MakeScript({"ts " + p + "\n"}, LogScript::End::kNormal);
    // Each case replaces the cluster under context "c" with a fresh one, so SelectorsAsked reports
    // only this case's lookups.
    backend_->clusters["c"] = cluster;
    WsClient ws;
    ASSERT_TRUE(ws.Connect(port_, url("/api/deployments/logs", {{"contextName", "c"}, {"namespace", "d"}, {"name", "web"}})));
    auto msgs = readToEnd(ws);
    ASSERT_GE(msgs.size(), 2u) << c.what;
    EXPECT_EQ(msgs[0].data, "Getting logs for deployment web in namespace d\n");
    EXPECT_EQ(msgs[1].data, "Found " + std::to_string(c.want_pods.size()) + " pods for deployment web\n") << c.what;
    std::string all;
    // Messages are joined with "|" so that each needle below must fall within a single message.
    for (const auto& m : msgs) all += m.data + "|";
    for (const auto& p : c.want_pods) {
      EXPECT_NE(all.find("\n=== Logs from pod " + p + ", container app ===\n"), std::string::npos) << c.what;
      EXPECT_NE(all.find("[" + p + "/app] ts " + p + "\n"), std::string::npos) << c.what;
    }
    EXPECT_EQ(all.find("webapp-1"), std::string::npos) << c.what;
    EXPECT_EQ(cluster->SelectorsAsked(), c.want_selectors) << c.what;
  }
}

TEST_F(HttpServiceTest, DeploymentFailuresBeforeTheTasks) {
  struct Case {
    std::string what, context;
    std::map<std::string, std::string> errors;
    std::string last;
  };
  // An unknown context fails without a trailing newline. A listing failure or an empty result ends
  // with one. In every case this is the second and final message, after the greeting.
  const Case cases[] = {
      {"unknown context", "nope", {}, "Failed to get client set: context does not exist"},
      {"first listing", "kind-a", {{"app=web", "forbidden"}}, "Error getting pods: forbidden\n"},
      {"second listing", "kind-a", {{"app.kubernetes.io/name=web", "boom"}},
       "Error getting pods with alternate label: boom\n"},
      {"third listing", "kind-a", {{"", "gone"}}, "Error getting all pods: gone\n"},
      {"nothing found", "kind-a", {}, "No pods found for deployment web\n"},
  };
  for (const auto& c : cases) {
    // Errors are keyed by selector and reset for each case. Selectors without an error find no
    // pods, so the search moves on to the failing one.
    cluster_->list_errors = c.errors;
    WsClient ws;
    ASSERT_TRUE(ws.Connect(port_, url("/api/deployments/logs", {{"contextName", c.context}, {"namespace", "d"},
                                                                {"name", "web"}})));
    auto msgs = readToEnd(ws);
    ASSERT_EQ(msgs.size(), 2u) << c.what;
    EXPECT_EQ(msgs[0].data, "Getting logs for deployment web in namespace d\n");
    EXPECT_EQ(msgs[1].data, c.last) << c.what;
  }
}

TEST_F(HttpServiceTest, DeploymentContainersAndInitContainers) {
  // One pod with an init container "setup" and two regular containers, "app" and "proxy".
  cluster_->lists["app=web"] =
      R"({"items":[{"metadata":{"name":"web-1"},"spec":{"initContainers":[{"name":"setup"}],"containers":[{"name":"app"},{"name":"proxy"}]}}]})";
  cluster_->logs["web-1/setup"] = MakeScript({"t1 init done\n"}, LogScript::End::kNormal);
  cluster_->logs["web-1/app"] = MakeScript({"t2 \x1b[31mhello\n"}, LogScript::End::kError, "context deadline exceeded");
  cluster_->logs["web-1/proxy"] = MakeScript({}, LogScript::End::kNormal, "", "container \"proxy\" is waiting to start");
  WsClient ws;
  ASSERT_TRUE(ws.Connect(port_, url("/api/deployments/logs", {{"contextName", "kind-a"}, {"namespace", "d"}, {"name", "web"}})));
  std::vector<std::string> got;
  for (auto& m : readToEnd(ws)) got.push_back(m.data);
  auto has = [&](const std::string& s) { return std::find(got.begin(), got.end(), s) != got.end(); };
  EXPECT_TRUE(has("\n=== Logs from pod web-1, container app ===\n"));
  EXPECT_TRUE(has("\n=== Logs from pod web-1, container proxy ===\n"));
  EXPECT_TRUE(has("\n=== Logs from pod web-1, init container setup ===\n"));
  EXPECT_TRUE(has("[web-1/setup] t1 init done\n"));
  EXPECT_TRUE(has("[web-1/app] t2 \x1b[31mhello\n")) << "colours stay in deployment logs";
  EXPECT_TRUE(has("Error reading logs from pod web-1, container app: context deadline exceeded\n"));
  EXPECT_TRUE(has("Error getting log stream for pod web-1, container proxy: container \"proxy\" is waiting to start\n"));
  // The count is 2 greeting messages, 3 headers, 2 log lines (setup and app), and 2 errors (app's
  // read error and proxy's open error).
  EXPECT_EQ(got.size(), 2u + 3 + 2 + 2);
  // Per-task order: the header comes before the task's lines.
  auto pos = [&](const std::string& s) { return std::find(got.begin(), got.end(), s) - got.begin(); };
  EXPECT_LT(pos("\n=== Logs from pod web-1, container app ===\n"), pos("[web-1/app] t2 \x1b[31mhello\n"));
  // Init container logs are requested without follow, regular containers with follow. All requests
  // ask for 100 lines and timestamps.
  for (const auto& o : cluster_->LogRequests()) {
    EXPECT_EQ(o.follow, o.container != "setup") << o.container;
    EXPECT_EQ(o.tail_lines, 100);
    EXPECT_TRUE(o.timestamps);
  }
}

TEST_F(HttpServiceTest, DeploymentPeerLeavingCancelsEveryContainer) {
  // Two pods, each with an init container and "app", make four streams, and kFollow keeps all of
  // them open.
  cluster_->lists["app=web"] = podList({"web-1", "web-2"}, R"(,"initContainers":[{"name":"init"}])");
  for (const char* p : {"web-1", "web-2"}) {
    cluster_->logs[std::string(p) + "/app"] = MakeScript({"ts x\n"}, LogScript::End::kFollow);
    cluster_->logs[std::string(p) + "/init"] = MakeScript({"ts i\n"}, LogScript::End::kFollow);
  }
  WsClient ws;
  ASSERT_TRUE(ws.Connect(port_, url("/api/deployments/logs", {{"contextName", "kind-a"}, {"namespace", "d"}, {"name", "web"}})));
  int lines = 0;
  // Waits for four prefixed lines so that all four streams have delivered before the close frame.
  while (lines < 4) {
    auto m = ws.Read();
    ASSERT_TRUE(m.ok);
    if (m.data.rfind("[", 0) == 0) ++lines;
  }
  ws.SendCloseFrame();
  // Each of the four container requests must be cancelled, not just the first.
  EXPECT_TRUE(eventually([&] { return cluster_->stats->cancelled == 4; }));
  EXPECT_TRUE(eventually([&] { return cluster_->stats->live == 0; }));
}

class TerminalTest : public HttpServiceTest {
 protected:
  bool connect(WsClient& ws, const std::string& pod = "p") {
    return ws.Connect(port_, url("/api/pods/exec", {{"contextName", "kind-a"}, {"namespace", "d"}, {"pod", pod},
                                                    {"container", "c"}}));
  }
  std::string stdinBytes() {
    // The fake's exec state is written from the server's threads, so it is read under its lock.
    std::lock_guard<std::mutex> g(cluster_->exec->lock);
    return cluster_->exec->stdin_bytes;
  }
};

TEST_F(TerminalTest, InputResizesAndKeepAlive) {
  WsClient ws;
  ASSERT_TRUE(connect(ws));
  // The fake shell prints a prompt first, and shell output arrives as binary frames.
  auto prompt = ws.Read();
  ASSERT_TRUE(prompt.ok);
  EXPECT_TRUE(prompt.binary);
  EXPECT_EQ(prompt.data, "$ ");

  ASSERT_TRUE(ws.SendBinary(std::string("\x01\x18\x50", 3)));                 // 80 x 24
  ASSERT_TRUE(ws.SendText(R"({"type":"resize","cols":300,"rows":70})"));     // beyond a byte
  ASSERT_TRUE(ws.SendBinary(std::string("\x02", 1)));                         // keep-alive: dropped
  ASSERT_TRUE(ws.SendText(std::string("\x02", 1)));                           // Ctrl-B: typed
  ASSERT_TRUE(ws.SendText(std::string("\x01", 1)));                           // Ctrl-A: typed
  ASSERT_TRUE(ws.SendText(std::string("\x01\x18", 2)));                       // two bytes: typed
  ASSERT_TRUE(ws.SendText("{"));                                              // a typed brace
  ASSERT_TRUE(ws.SendText(R"({"type":"input","cols":1})"));
  ASSERT_TRUE(ws.SendText(""));
  ASSERT_TRUE(ws.SendText("ls\r"));
  std::string echoed;
  ASSERT_TRUE(ws.ReadUntil("ls\r", &echoed));
  // Every text frame except a JSON resize reaches stdin unchanged: Ctrl-B, Ctrl-A, the two-byte
  // frame, the brace, the JSON whose type is "input", and "ls\r". Binary frames and the empty text
  // frame add nothing.
  EXPECT_EQ(stdinBytes(), std::string("\x02\x01\x01\x18{", 5) + R"({"type":"input","cols":1})" + "ls\r");
  // Resizes reach the fake separately from input, so the test waits until both have been recorded.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(cluster_->exec->lock);
    return cluster_->exec->sizes.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> g(cluster_->exec->lock);
    // Sizes are recorded as (cols, rows), in the order they were sent.
    EXPECT_EQ(cluster_->exec->sizes, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{80, 24}, {300, 70}}));
  }
  const auto execs = cluster_->ExecRequests();
  ASSERT_EQ(execs.size(), 1u);
  const auto& o = execs[0];
  EXPECT_EQ(o.container, "c");
  // The shell command runs /bin/bash when it exists and is executable, and /bin/sh otherwise.
  EXPECT_EQ(o.command, (std::vector<std::string>{"/bin/sh", "-c", "[ -x /bin/bash ] && exec /bin/bash || exec /bin/sh"}));
  EXPECT_TRUE(o.stdin_ && o.stdout_ && o.stderr_ && o.tty);

  // exit: the connection closes without a message and without a close frame.
  ASSERT_TRUE(ws.SendText("exit\r"));
  auto rest = readToEnd(ws);
  for (const auto& m : rest) EXPECT_TRUE(m.binary) << m.data;
}

TEST_F(TerminalTest, ExecFailures) {
  struct Case {
    std::string what, exec_error, finish_error;
    bool exit_first;
    std::string want;
  };
  // A refused exec ends with a single text error. A shell that exits with a non-zero status
  // reports it as a text error after its output.
  const Case cases[] = {
      {"refused", "pods \"p\" not found", "", false, "Error executing command: pods \"p\" not found"},
      {"non-zero exit", "", "command terminated with exit code 3", true,
       "Error executing command: command terminated with exit code 3"},
  };
  for (const auto& c : cases) {
    cluster_->exec_error = c.exec_error;
    cluster_->exec_finish_error = c.finish_error;
    WsClient ws;
    ASSERT_TRUE(connect(ws));
    if (c.exit_first) {
      ASSERT_TRUE(ws.SendText("exit\r"));
    }
    auto msgs = readToEnd(ws);
    ASSERT_FALSE(msgs.empty()) << c.what;
    EXPECT_FALSE(msgs.back().binary) << c.what;
    EXPECT_EQ(msgs.back().data, c.want) << c.what;
  }
  auto lines = logLines();
  // The refusal is logged at level 0, and every terminal request is logged at level 2 with its
  // parameters.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "0 Error executing command: pods \"p\" not found"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "2 Terminal request: context=kind-a, namespace=d, pod=p, container=c"),
            lines.end());
}

TEST_F(TerminalTest, DeadlineEndsEvenAnActiveShell) {
  // This is set after the server has started, yet it applies to the connection opened below.
  svc_->SetExecTimeoutForTesting(700ms);
  WsClient ws;
  ASSERT_TRUE(connect(ws));
  // Keystrokes every 50 ms keep the shell busy, which shows that activity does not push the
  // deadline back.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(ws.SendText("x"));
    std::this_thread::sleep_for(50ms);
  }
  auto msgs = readToEnd(ws);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back().data, "Error executing command: context deadline exceeded");
  EXPECT_FALSE(msgs.back().binary);
}

TEST_F(TerminalTest, PeerLeavingEndsTheShell) {
  WsClient ws;
  ASSERT_TRUE(connect(ws));
  ASSERT_TRUE(ws.Read().ok);
  // Drop closes the socket without a close frame, so the server finds out only from the broken
  // connection.
  ws.Drop();
  EXPECT_TRUE(eventually([&] { return cluster_->exec->cancelled >= 1; }));
}

TEST_F(HttpServiceTest, ManyStreamsAtOnce) {
  cluster_->logs["p/"] = MakeScript({"ts a\n"}, LogScript::End::kFollow);
  std::vector<std::unique_ptr<WsClient>> clients;
  // Forty followed streams are open at once on one server, and each must receive its first line.
  for (int i = 0; i < 40; ++i) {
    clients.push_back(std::make_unique<WsClient>());
    ASSERT_TRUE(clients.back()->Connect(port_, url("/api/pods/logs", {{"contextName", "kind-a"}, {"namespace", "d"},
                                                                      {"name", "p"}})));
  }
  for (auto& c : clients) {
    auto m = c->Read();
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.data, "ts a\n");
  }
  // Destroying the clients drops every connection, after which all forty cluster streams must end.
  clients.clear();
  EXPECT_TRUE(eventually([&] { return cluster_->stats->live == 0; }));
}

TEST(HttpServiceBindTest, PortInUseIsLoggedAndTheProgramGoesOn) {
  httpsrvService first;
  first.startHTTPServer(0);
  ASSERT_GT(first.BoundPort(), 0);
  std::vector<std::string> lines;
  std::mutex m;
  httpsrvService second;
  // No backend is given, because only the bind is exercised; the sink captures what the server
  // logs.
  second.UseBackend(nullptr, [&](int level, std::string_view s) {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(std::to_string(level) + " " + std::string(s));
  });
  // The port the first server already holds makes this bind fail.
  second.startHTTPServer(first.BoundPort());
  // After the failed bind, BoundPort returns 0 and exactly one level-0 line is logged, in the
  // listen/bind wording and ending in a newline.
  EXPECT_EQ(second.BoundPort(), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "0 HTTP server error: listen tcp 127.0.0.1:" + std::to_string(first.BoundPort()) +
                          ": bind: address already in use\n");
}

TEST(HttpServiceBindTest, FallbackServesOtherPaths) {
  httpsrvService svc;
  // The reply is sent from a detached thread after the fallback has returned, which shows Reply
  // may be called later and from another thread.
  svc.SetFallback([](httpsrvService::Request req, httpsrvService::Reply reply) {
    std::thread([req = std::move(req), reply = std::move(reply)] {
      httpsrvService::Response res{boost::beast::http::status::ok, req.version()};
      res.body() = "page " + std::string(req.target());
      reply(std::move(res));
    }).detach();
  });
  svc.startHTTPServer(0);
  auto a = HttpRequest(svc.BoundPort(), "/index.html?token=" + svc.Token());
  EXPECT_EQ(a.status, 200);
  // The fallback receives the full target, query token included.
  EXPECT_EQ(a.body, "page /index.html?token=" + svc.Token());
  // Without a token in the query or the cookie, the request is refused before it reaches the
  // fallback.
  auto b = HttpRequest(svc.BoundPort(), "/index.html");
  EXPECT_EQ(b.status, 403);
}

}  // namespace
}  // namespace tavrin::services

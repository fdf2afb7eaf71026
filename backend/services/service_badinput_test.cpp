// Hostile and broken input on the two entry points the page (or anything else on the machine)
// can reach: the bridge dispatcher and the loopback streaming server.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "backend/services/bridge_dispatcher.h"
#include "backend/services/http_service.h"
#include "backend/services/stream_fakes.h"
#include "backend/services/stream_test_client.h"

namespace tavrin::services {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace json = boost::json;
namespace asio = boost::asio;
using testing::HttpRequest;
using testing::WsClient;

// The page parses every answer with JSON.parse: an envelope must stay valid JSON (and valid
// UTF-8) whatever the arguments held.
json::object envelope(const BridgeReply& r) {
  // The lookups below fail inside the JSON body while the reply itself stays ok; only 200 bytes
  // are printed on failure so the multi-megabyte cases don't flood the log.
  EXPECT_TRUE(r.ok) << r.body.substr(0, 200);
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);  // rejects invalid UTF-8
  EXPECT_FALSE(ec) << r.body.substr(0, 200);
  // Returns an empty object when parsing fails or the value is not an object, so the callers'
  // field checks fail instead of throwing.
  return ec || !v.is_object() ? json::object{} : v.as_object();
}

// The service is not started here: every lookup fails at once and no call leaves the process.
TEST(BridgeBadInputTest, OddStringsStillGiveAWellFormedEnvelope) {
  // 4 << 20 is 4 MiB of 'x'.
  const std::string huge(4 << 20, 'x');
  struct Case {
    const char* what;
    std::string method;
    std::string args;
    std::string msg;  // exact; "" = don't care
  };
  // Each case passes a JSON array text as the arguments. The second expects the whole 4 MiB name
  // echoed in msg, and the third expects the escaped NUL, newline, tab and ESC back as raw bytes;
  // the s suffix keeps the embedded NUL in the expected string.
  const Case cases[] = {
      {"huge context name", "GetPods", json::serialize(json::array{huge.c_str(), ""}), "Failed to find context name"},
      {"huge name echoed into msg", "GetDeployments", json::serialize(json::array{huge.c_str(), ""}),
       "Failed to find context name " + huge},
      {"quotes, backslashes and controls", "GetStatefulSets", R"(["\"\\\u0000\n\t\u001b[31m</script>",""])",
       "Failed to find context name \"\\\0\n\t\x1b[31m</script>"s},
      {"emoji and BOM", "GetDeployments", R"(["\ud83d\ude00\ufeff",""])", "Failed to find context name \xF0\x9F\x98\x80\xEF\xBB\xBF"},
      {"nulls for every argument", "DescribeIngress", "[null,null,null]", "Failed to find rest config name"},
      {"whitespace around the array", "DeletePod", " \n[\"a\",\"b\",\"c\"]\t ", "Failed to find context name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = std::chrono::steady_clock::now();
    auto e = envelope(BridgeDispatcher::Dispatch("clusterService", c.method, c.args));
    // Bounding each case at five seconds catches a dispatch that blocks instead of failing at
    // once.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(e["success"], false);
    ASSERT_TRUE(e["msg"].is_string());
    // An empty expected msg only checks that msg is a string.
    if (!c.msg.empty()) {
      EXPECT_EQ(std::string(e["msg"].as_string()), c.msg);
    }
  }
}

TEST(BridgeBadInputTest, MalformedArgumentTextsAreRefusedBeforeTheMethodRuns) {
  // 100000 opening brackets followed by 100000 closing ones, a nesting depth no argument list has.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string many = "[";
  // 200000 entries of "a", plus a final one give 200001 arguments in about 800 KB of text.
  for (int i = 0; i < 200000; ++i) many += "\"a\",";
  many += "\"a\"]";
  // The NUL case gives its length 9 explicitly so the embedded NUL is kept in the string.
  const std::pair<const char*, std::string> cases[] = {
      {"nesting far past any limit", deep},
      {"200001 arguments", many},
      {"trailing garbage", R"(["a",""] x)"},
      {"two arrays", R"(["a",""]["b",""])"},
      {"raw invalid UTF-8", "[\"\xff\xfe\",\"\"]"},
      {"NUL byte outside strings", std::string("[\"a\",\0\"\"]", 9)},
      {"number for a string", R"([1e999,""])"},
      {"comment", R"(["a", /* c */ ""])"},
      // JSON.stringify writes a lone surrogate as an escape; no method takes such a text.
      {"lone surrogate escape", R"(["\ud800x",""])"},
      {"trailing comma", R"(["a","",])"},
  };
  for (const auto& [what, args] : cases) {
    auto r = BridgeDispatcher::Dispatch("clusterService", "GetPods", args);
    EXPECT_FALSE(r.ok) << what;
    EXPECT_FALSE(r.body.empty()) << what;
    // Refusals must stay under 300 bytes, so none of the large inputs is reflected back.
    EXPECT_LT(r.body.size(), 300u) << what << ": the refusal must not echo the input";
  }
  // Service and method names are matched exactly, byte for byte.
  for (std::string_view method : {std::string_view("GetPods\0", 8), std::string_view("GetPods "),
                                  std::string_view("GETPODS"), std::string_view("")}) {
    // The explicit length 8 keeps the trailing NUL in "GetPods\0"; every near-miss spelling and
    // the empty name must be refused.
    EXPECT_FALSE(BridgeDispatcher::Dispatch("clusterService", method, R"(["a",""])").ok);
  }
  // Length 15 keeps a NUL after the service name, so it differs from the real name only by that
  // byte.
  EXPECT_FALSE(BridgeDispatcher::Dispatch(std::string_view("clusterService\0", 15), "GetPods", R"(["a",""])").ok);
}

// The streaming server with a fake cluster that holds one pod log and a small terminal.
class StreamBadInputTest : public ::testing::Test {
 protected:
  // Registers the fake cluster under context "kind-a", which every target below names, and starts
  // the server with port 0. It reads the bound port back through BoundPort, and a non-positive
  // port fails setup.
  void SetUp() override {
    cluster_ = std::make_shared<testing::FakeCluster>();
    backend_ = std::make_shared<testing::FakeBackend>();
    backend_->clusters["kind-a"] = cluster_;
    svc_ = std::make_unique<httpsrvService>();
    svc_->UseBackend(backend_, nullptr);
    svc_->startHTTPServer(0);
    port_ = svc_->BoundPort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    // A test that already stopped the service has moved svc_ out, leaving it null, so teardown
    // skips it.
    if (svc_) stopWithin(std::move(svc_), 10s);
  }

  // Destroying the service waits for its streams; it must not wait for idle or stuck peers.
  static void stopWithin(std::unique_ptr<httpsrvService> svc, std::chrono::seconds limit) {
    // The lambda owns the service and destroys it on another thread, so the wait for it can be
    // measured against limit.
    auto done = std::async(std::launch::async, [s = std::move(svc)]() mutable { s.reset(); });
    ASSERT_EQ(done.wait_for(limit), std::future_status::ready) << "the server did not stop";
  }

  std::string logsTarget(const std::string& extra = "") const {
    // Every log target carries the service's token and names pod p in namespace d of context
    // kind-a; extra is appended verbatim.
    return "/api/pods/logs?token=" + svc_->Token() + "&contextName=kind-a&namespace=d&name=p" + extra;
  }

  // Raw bytes in, whatever comes back until the server closes or 2 s pass.
  std::string raw(const std::string& bytes) const {
    asio::io_context ioc;
    asio::ip::tcp::socket s(ioc);
    boost::system::error_code ec;
    // A connect failure comes back as text, so the caller's prefix and absence checks see it.
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ec);
    if (ec) return "connect: " + ec.message();
    asio::write(s, asio::buffer(bytes), ec);
    std::string got;
    auto until = std::chrono::steady_clock::now() + 2s;
    // Non-blocking reads let the loop keep its 2 s deadline even when the server neither answers
    // nor closes; would_block is polled every 10 ms.
    s.non_blocking(true);
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
      std::size_t n = s.read_some(asio::buffer(buf), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      // Any other error, including end of stream when the server closes, ends the read.
      if (ec) break;
      got.append(buf, n);
    }
    return got;
  }

  bool serverStillAnswers() const {
    // Key "p/" is pod p with no container. The log holds one line and ends normally, and a fresh
    // WebSocket must receive exactly that line within 5 s.
    cluster_->logs["p/"] = testing::MakeScript({"2024-01-01T00:00:00Z ok\n"}, testing::LogScript::End::kNormal);
    WsClient ws;
    if (!ws.Connect(port_, logsTarget())) return false;
    auto m = ws.Read(5s);
    return m.ok && m.data == "2024-01-01T00:00:00Z ok\n";
  }

  std::shared_ptr<testing::FakeCluster> cluster_;
  std::shared_ptr<testing::FakeBackend> backend_;
  std::unique_ptr<httpsrvService> svc_;
  int port_ = 0;
};

TEST_F(StreamBadInputTest, BrokenRequestsAreAnsweredOrDroppedAndTheServerGoesOn) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::string want_prefix;  // "" = the server may just close
  };
  // Most cases only require that nothing succeeds. want_prefix pins the status where the server
  // must answer rather than close: 403 without Host, and some 4xx for two Host headers.
  const Case cases[] = {
      {"not HTTP at all", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), ""},
      {"binary garbage", std::string(4096, '\xff'), ""},
      {"header past the parser's limit",
       "GET " + logsTarget() + " HTTP/1.1\r\n" + host + "X-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n", ""},
      {"request line past the limit", "GET /api/pods/logs?" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\n" + host +
                                          "\r\n",
       ""},
      {"ten thousand headers", "GET " + logsTarget() + " HTTP/1.1\r\n" + host + [] {
         std::string h;
         for (int i = 0; i < 10000; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
         return h;
       }() + "\r\n",
       ""},
      {"negative content length", "POST " + logsTarget() + " HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", ""},
      {"body past the limit announced",
       "POST " + logsTarget() + " HTTP/1.1\r\n" + host + "Content-Length: 999999999999\r\n\r\n", ""},
      {"bad chunk size", "POST " + logsTarget() + " HTTP/1.1\r\n" + host +
                             "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       ""},
      {"HTTP/0.9 request line", "GET " + logsTarget() + "\r\n\r\n", ""},
      {"no Host header", "GET " + logsTarget() + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403"},
      // Only raw clients can send this; they are refused one way or the other.
      {"two Host headers", "GET " + logsTarget() + " HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", "HTTP/1.1 4"},
      {"NUL in the target", "GET " + logsTarget() + std::string("%00\0x", 5) + " HTTP/1.1\r\n" + host + "\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string got = raw(c.bytes);
    if (!c.want_prefix.empty()) {
      // rfind at position 0 tests that got starts with the prefix.
      EXPECT_EQ(got.rfind(c.want_prefix, 0), 0u) << got.substr(0, 200);
    }
    // Nothing that got through was answered with a stream or a success.
    EXPECT_EQ(got.find("101 Switching"), std::string::npos) << got.substr(0, 200);
    EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << got.substr(0, 200);
    // Checked after every case: no broken request may have produced a log request to the fake
    // cluster.
    EXPECT_TRUE(cluster_->LogRequests().empty()) << "a broken request reached the cluster";
  }
  // After all the garbage, a well-formed stream on a new connection must still work.
  EXPECT_TRUE(serverStillAnswers());
}

TEST_F(StreamBadInputTest, MalformedParametersOfEveryEndpoint) {
  const std::string tok = "token=" + svc_->Token();
  const std::string missing_logs = "Missing required parameters: cluster, namespace, and name are required\n";
  struct Case {
    const char* what;
    std::string target;
    int status;
    std::string body;  // exact, or its start when it ends with "..."
  };
  // A broken or truncated escape drops its pair, so the parameter counts as missing. The tailLines
  // texts decode to " 5" and "+-5", and -9223372036854775809 is one below the int64 minimum. The
  // error messages quote the decoded text; the NUL case keeps its NUL through the s suffix.
  const Case cases[] = {
      {"broken escape drops the pair", "/api/pods/logs?" + tok + "&contextName=%zz&namespace=d&name=p", 400,
       missing_logs},
      {"truncated escape", "/api/pods/logs?" + tok + "&contextName=kind-a&namespace=d&name=%4", 400, missing_logs},
      {"empty values", "/api/pods/exec?" + tok + "&contextName=&namespace=&pod=", 400, "Missing required parameters\n"},
      {"names without values", "/api/deployments/logs?" + tok + "&contextName&namespace&name", 400,
       "Missing required parameters\n"},
      {"tailLines with blanks", "/api/pods/logs?" + tok + "&contextName=kind-a&namespace=d&name=p&tailLines=%205", 400,
       "Invalid tailLines parameter: strconv.ParseInt: parsing \" 5\": invalid syntax\n"},
      {"tailLines hex", "/api/pods/logs?" + tok + "&contextName=kind-a&namespace=d&name=p&tailLines=0x10", 400,
       "Invalid tailLines parameter: strconv.ParseInt: parsing \"0x10\": invalid syntax\n"},
      {"tailLines below int64", "/api/pods/logs?" + tok +
                                    "&contextName=kind-a&namespace=d&name=p&tailLines=-9223372036854775809",
       400, "Invalid tailLines parameter: strconv.ParseInt: parsing \"-9223372036854775809\": value out of range\n"},
      {"tailLines a lone minus", "/api/pods/logs?" + tok + "&contextName=kind-a&namespace=d&name=p&tailLines=-", 400,
       "Invalid tailLines parameter: strconv.ParseInt: parsing \"-\": invalid syntax\n"},
      {"tailLines two signs", "/api/pods/logs?" + tok + "&contextName=kind-a&namespace=d&name=p&tailLines=%2B-5", 400,
       "Invalid tailLines parameter: strconv.ParseInt: parsing \"+-5\": invalid syntax\n"},
      {"context name with a NUL", "/api/pods/exec?" + tok + "&contextName=kind-a%00&namespace=d&pod=p", 500,
       "Failed to get client for context kind-a\0: context does not exist\n"s},
      {"context name of 4000 bytes", "/api/pods/exec?" + tok + "&contextName=" + std::string(4000, 'k') +
                                         "&namespace=d&pod=p",
       500, "Failed to get client for context " + std::string(4000, 'k') + ": context does not exist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = HttpRequest(port_, c.target);
    EXPECT_EQ(a.status, c.status);
    // Expected bodies ending in "..." are compared as prefixes with the dots removed, the rest
    // exactly.
    if (c.body.size() > 3 && c.body.substr(c.body.size() - 3) == "...") {
      EXPECT_EQ(a.body.rfind(c.body.substr(0, c.body.size() - 3), 0), 0u) << a.body;
    } else {
      EXPECT_EQ(a.body, c.body);
    }
  }
  // None of these requests may have asked the cluster for a log.
  EXPECT_TRUE(cluster_->LogRequests().empty());
}

// Parameters that decode to odd texts reach the cluster unchanged: they are data, never
// part of a path or a command the server builds itself.
TEST_F(StreamBadInputTest, OddNamesReachTheClusterAsData) {
  // The name mixes path, query and fragment characters, a literal %2F and a UTF-8 euro sign; the
  // fake log is keyed by that decoded name plus container "c".
  const std::string odd = "../../x?y=z&#%2F\xE2\x82\xAC";
  cluster_->logs[odd + "/c"] = testing::MakeScript({"2024-01-01T00:00:00Z a\n"}, testing::LogScript::End::kNormal);
  WsClient ws;
  // The target encodes the name once: %252F decodes to the literal text %2F, not to a slash.
  ASSERT_TRUE(ws.Connect(port_, "/api/pods/logs?token=" + svc_->Token() +
                                    "&contextName=kind-a&namespace=d&name=..%2F..%2Fx%3Fy%3Dz%26%23%252F%E2%82%AC"
                                    "&container=c&tailLines=-0"));
  auto m = ws.Read(5s);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_EQ(m.data, "2024-01-01T00:00:00Z a\n");
  const auto requests = cluster_->LogRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].container, "c");
  // tailLines=-0 is accepted and parses to zero.
  EXPECT_EQ(requests[0].tail_lines, 0);
}

// Peers that never finish a request, or stop reading: other peers are served meanwhile, and
// the server still stops.
TEST_F(StreamBadInputTest, SlowPeersHoldNothingUp) {
  asio::io_context ioc;
  std::vector<asio::ip::tcp::socket> stuck;
  const asio::ip::tcp::endpoint ep{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)};
  // Twenty connections each send half a request line, then stay open and silent until the test
  // ends.
  for (int i = 0; i < 20; ++i) {
    stuck.emplace_back(ioc);
    boost::system::error_code ec;
    stuck.back().connect(ep, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Half a request line, then silence.
    asio::write(stuck.back(), asio::buffer(std::string("GET /api/pods/logs?tok")), ec);
  }
  // A handshake sent one byte at a time, slowly.
  asio::ip::tcp::socket dribble(ioc);
  dribble.connect(ep);
  std::string hs = "GET " + logsTarget() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // Only the first 40 bytes of the handshake go out, one every 5 ms, and it is never completed.
  for (std::size_t i = 0; i < 40; ++i) {
    asio::write(dribble, asio::buffer(hs.data() + i, 1));
    std::this_thread::sleep_for(5ms);
  }
  // While those peers hang, a normal stream on another connection must still get its line.
  EXPECT_TRUE(serverStillAnswers());

  // A log stream whose peer stops reading while the log keeps coming.
  cluster_->logs["p/"] = testing::MakeScript({std::string(1000, 'z') + "\n"}, testing::LogScript::End::kFollow);
  // The log does not end (kFollow), and this client never reads, so the server is left with output
  // it cannot deliver.
  WsClient idle;
  ASSERT_TRUE(idle.Connect(port_, logsTarget()));
  // 300 ms gives the server time to start sending to the idle client before the next check.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(serverStillAnswers());

  // The stop runs with the stuck, dribbling and idle peers still connected, and must finish within
  // 10 s.
  stopWithin(std::move(svc_), 10s);
}

// After the upgrade: frames no browser sends.
TEST_F(StreamBadInputTest, TerminalTakesOddFrames) {
  WsClient ws;
  ASSERT_TRUE(ws.Connect(port_, "/api/pods/exec?token=" + svc_->Token() + "&contextName=kind-a&namespace=d&pod=p"));
  // 2 << 20 is 2 MiB in a single binary frame.
  ASSERT_TRUE(ws.SendBinary(std::string(2 << 20, 'q')));   // one big paste
  ASSERT_TRUE(ws.SendBinary(std::string("\x01\x00\x00", 3)));  // a 0x0 resize
  // -1 columns and 4294967297 rows, which is 2^32 + 1, fit no valid terminal size.
  ASSERT_TRUE(ws.SendText(R"({"type":"resize","cols":-1,"rows":4294967297})"));
  // Unterminated JSON with 50000 nested arrays, sent as a text frame.
  ASSERT_TRUE(ws.SendText(std::string(1, '{') + std::string(50000, '[')));
  ASSERT_TRUE(ws.SendBinary(""));
  // Sent last, so the session can only end after every odd frame has been taken.
  ASSERT_TRUE(ws.SendText("exit\r"));
  auto until = std::chrono::steady_clock::now() + 10s;
  // Reads until the connection ends; a timed-out read means the terminal never closed, and the 10
  // s deadline bounds how long output may keep coming.
  for (;;) {
    auto m = ws.Read(10s);
    if (!m.ok) {
      EXPECT_FALSE(m.timed_out) << "the terminal did not end";
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until);
  }
  // The odd frames must not have left the server unable to serve a new stream.
  EXPECT_TRUE(serverStillAnswers());
}

}  // namespace
}  // namespace tavrin::services

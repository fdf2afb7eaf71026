// The client against the Kubernetes API simulator: each way of logging in, TLS checks,
// the server's refusals, time-outs and the streams.
#include "backend/kube/client_set.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backend/kube/kubeconfig.h"
#include "backend/kube/rest_config_builder.h"
#include "tools/kube-sim/sim_process.h"

namespace tavrin::kube {
namespace {

using namespace std::chrono_literals;
using testing::SimProcess;

// Fixture sharing one simulator process across every test in the suite. Its helpers turn a
// kubeconfig context name into a RestConfig and a ClientSet, pull fields out of JSON answers and
// write plugin scripts.
class ClientSetTest : public ::testing::Test {
 protected:
  // The simulator starts once for the whole suite, so all tests share its objects and each must
  // leave them usable for the rest.
  static void SetUpTestSuite() { sim_ = new SimProcess({"--log-rate", "50"}); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // Faults injected through the admin endpoint would otherwise carry over into the next test, for
  // example a "times":1 fault that was never triggered.
  void SetUp() override {
    ASSERT_TRUE(sim_->ok());
    sim_->Admin("/sim-admin/faults/clear", "{}");
  }

  // EXPECT is used rather than ASSERT because ASSERT macros only work in functions returning void.
  // On failure an empty RestConfig is returned, so the test fails later instead of crashing here.
  static RestConfig config(const std::string& context, std::chrono::milliseconds timeout = 30s) {
    auto kc = Kubeconfig::Load(sim_->kubeconfig());
    EXPECT_TRUE(kc) << kc.error().message;
    auto rc = RestConfigBuilder::Build(*kc, context);
    EXPECT_TRUE(rc) << context << ": " << rc.error().message;
    RestConfig c = rc ? *rc : RestConfig{};
    c.timeout = timeout;
    return c;
  }

  // Returns nullptr when Create fails, so callers check the pointer before using it.
  static std::shared_ptr<ClientSet> client(const RestConfig& rc) {
    auto cs = ClientSet::Create(rc);
    EXPECT_TRUE(cs) << cs.error().message;
    return cs ? *cs : nullptr;
  }

  // Follows object keys in order, such as {"metadata","resourceVersion"}. A string leaf comes back
  // without quotes and any other leaf as serialized JSON. A missing key or a non-object step
  // throws.
  static std::string field(const std::string& json, std::initializer_list<const char*> path) {
    boost::json::value v = boost::json::parse(json);
    const boost::json::value* cur = &v;
    for (const char* p : path) cur = &cur->as_object().at(p);
    return cur->is_string() ? std::string(cur->as_string()) : boost::json::serialize(*cur);
  }

  // Writes a /bin/sh script into the simulator's directory and returns its path. Mode 0755 is
  // needed because the plugin runner only accepts regular files the process may execute.
  static std::string script(const std::string& name, const std::string& body) {
    std::string path = sim_->dir() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }

  static SimProcess* sim_;
};
SimProcess* ClientSetTest::sim_ = nullptr;

// Five contexts of the simulator's kubeconfig, each logging in its own way, must all list pods and
// see redis-0.
TEST_F(ClientSetTest, EachWayOfLoggingIn) {
  for (const char* context : {"sim", "sim-token", "sim-files", "sim-exec", "admin@sim"}) {
    auto cs = client(config(context));
    ASSERT_TRUE(cs) << context;
    auto body = cs->List(kPods, "");
    ASSERT_TRUE(body) << context << ": " << body.error().message;
    EXPECT_EQ(field(*body, {"kind"}), "PodList") << context;
    EXPECT_NE(body->find("\"redis-0\""), std::string::npos) << context;
    // simdjson parses in place only with 64 spare bytes.
    EXPECT_GE(body->capacity(), body->size() + 64) << context;
  }
}

// Thousands of pods come gzip-compressed; the inflated body must be whole and padded.
TEST(ClientSetBigList, CompressedListArrivesWhole) {
  // A simulator of its own with 2000 pods, so the shared one keeps its usual data. The body must
  // exceed 1,000,000 bytes and parse to at least 2000 items.
  SimProcess sim({"--pods", "2000"});
  ASSERT_TRUE(sim.ok());
  auto kc = Kubeconfig::Load(sim.kubeconfig());
  ASSERT_TRUE(kc);
  auto rc = RestConfigBuilder::Build(*kc, "sim");
  ASSERT_TRUE(rc);
  auto cs = ClientSet::Create(*rc);
  ASSERT_TRUE(cs);
  for (int round = 0; round < 2; ++round) {  // the second one reuses the pooled connection
    auto body = (*cs)->List(kPods, "");
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_GT(body->size(), 1000000u);
    EXPECT_GE(body->capacity(), body->size() + 64);
    boost::system::error_code ec;
    auto v = boost::json::parse(*body, ec);
    ASSERT_FALSE(ec);
    EXPECT_GE(v.at("items").as_array().size(), 2000u);
  }
}

TEST_F(ClientSetTest, OidcIdTokenAndItsExpiry) {
  // The sim-token context's token is moved into the oidc id-token, so the first list succeeds only
  // if the oidc provider sends it.
  RestConfig rc = config("sim-token");
  rc.auth_provider = "oidc";
  rc.auth_provider_config["id-token"] = rc.bearer_token;
  rc.bearer_token.clear();
  ASSERT_TRUE(client(rc)->List(kNamespaces, ""));

  // The 401 message must name the expiry but must not echo the token itself.
  rc.auth_provider_config["id-token"] = "expired-id-token";
  auto r = client(rc)->List(kNamespaces, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 401);
  EXPECT_NE(r.error().message.find("id-token has expired"), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().message.find("expired-id-token"), std::string::npos);

  // An auth provider other than oidc is already refused by Create.
  rc.auth_provider = "gcp";
  auto bad = ClientSet::Create(rc);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no Auth Provider found for name \"gcp\"");
}

// Each case edits a fresh sim-token config and expects the full error text, in the wording the Go
// client uses.
TEST_F(ClientSetTest, TlsVerification) {
  const std::string server = sim_->server();
  struct Case {
    const char* name;
    std::function<void(RestConfig&)> change;
    std::string want;  // "" means the list works
  } cases[] = {
      {"foreign CA",
       [](RestConfig& r) {
         r.ca_data.clear();
         r.ca_file = "/etc/ssl/certs/ca-certificates.crt";
       },
       "Get \"" + server + "/api/v1/namespaces\": tls: failed to verify certificate: x509: certificate signed by "
                           "unknown authority"},
      {"wrong server name", [](RestConfig& r) { r.tls_server_name = "not-the-sim.example"; },
       "Get \"" + server + "/api/v1/namespaces\": tls: failed to verify certificate: x509: certificate is not valid "
                           "for not-the-sim.example"},
      {"foreign CA but verification off",
       [](RestConfig& r) {
         r.ca_data.clear();
         r.insecure_skip_tls_verify = true;
       },
       ""},
      {"missing CA file",
       [](RestConfig& r) {
         r.ca_data.clear();
         r.ca_file = "/nonexistent/ca.crt";
       },
       "unable to read certificate-authority /nonexistent/ca.crt: open /nonexistent/ca.crt: no such file or "
       "directory"},
  };
  for (auto& c : cases) {
    RestConfig rc = config("sim-token");
    c.change(rc);
    auto cs = ClientSet::Create(rc);
    // A Create failure is wrapped into the same Result type, so a case passes whether its error
    // surfaces at Create or at the request.
    Result<std::string> r = cs ? (*cs)->List(kNamespaces, "") : Result<std::string>(cs.error());
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.want) << c.name;
    }
  }
}

TEST_F(ClientSetTest, ServerRefusalsReadLikeTheApiServer) {
  // The sim-restricted user may list pods but not deployments at cluster scope. The refusal
  // carries the code, the reason and the server's message.
  auto viewer = client(config("sim-restricted"));
  auto denied = viewer->List(kDeployments, "");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, 403);
  EXPECT_EQ(denied.error().reason, "Forbidden");
  EXPECT_EQ(denied.error().message,
            "deployments.apps is forbidden: User \"viewer\" cannot list resource \"deployments\" in API group "
            "\"apps\" at the cluster scope");
  EXPECT_TRUE(viewer->List(kPods, ""));

  auto admin = client(config("sim"));
  auto missing = admin->Get(kDeployments, "shop", "no-such-deployment");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 404);
  EXPECT_EQ(missing.error().message, "deployments.apps \"no-such-deployment\" not found");
}

TEST_F(ClientSetTest, UnreachableClusterAndTimeOut) {
  auto down = client(config("sim-down"));
  auto r = down->List(kPods, "");
  ASSERT_FALSE(r);
  // A refused connection has no HTTP status, hence code 0.
  EXPECT_EQ(r.error().code, 0);
  std::string host = config("sim-down").host.substr(std::string("https://").size());
  EXPECT_EQ(r.error().message, "Get \"https://" + host + "/api/v1/pods\": dial tcp " + host +
                                   ": connect: connection refused");

  // The first namespaces request is delayed 5000 ms, far beyond the 400 ms timeout. Finishing
  // under 3s shows that the client gave up on time rather than waiting.
  sim_->Admin("/sim-admin/faults", R"({"prefix":"/api/v1/namespaces","latency_ms":5000,"times":1})");
  auto slow = client(config("sim-token", 400ms));
  auto start = std::chrono::steady_clock::now();
  auto t = slow->List(kNamespaces, "");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "Get \"" + sim_->server() +
                                   "/api/v1/namespaces\": net/http: request canceled (Client.Timeout of 400ms "
                                   "exceeded while awaiting headers)");
  EXPECT_LT(took, 3s);
}

TEST_F(ClientSetTest, CutOffBodyIsAnError) {
  // The simulator closes the connection once after 200 bytes of the pod list, and the truncated
  // body must come back as an error.
  sim_->Admin("/sim-admin/faults", R"({"prefix":"/api/v1/pods","drop_after_bytes":200,"times":1})");
  auto r = client(config("sim"))->List(kPods, "");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}

TEST_F(ClientSetTest, GetUpdateConflictAndDelete) {
  auto cs = client(config("sim"));
  // The first Update sends the resourceVersion just read and gets a new one back. The second sends
  // the now stale version and gets 409.
  auto dep = cs->Get(kDeployments, "shop", "web");
  ASSERT_TRUE(dep) << dep.error().message;
  const std::string stale = *dep;
  auto updated = cs->Update(kDeployments, "shop", "web", stale);
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_NE(field(*updated, {"metadata", "resourceVersion"}), field(stale, {"metadata", "resourceVersion"}));

  auto conflict = cs->Update(kDeployments, "shop", "web", stale);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, 409);
  EXPECT_EQ(conflict.error().reason, "Conflict");
  EXPECT_NE(conflict.error().message.find("the object has been modified"), std::string::npos)
      << conflict.error().message;

  // After the Foreground delete the Get reports 404, and a second delete reports 404 as well.
  ASSERT_TRUE(cs->Delete(kPods, "default", "completed-demo", "Foreground"));
  auto gone = cs->Get(kPods, "default", "completed-demo");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "pods \"completed-demo\" not found");
  auto again = cs->Delete(kPods, "default", "completed-demo", "Foreground");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, 404);
}

TEST_F(ClientSetTest, LabelSelectorAndNamespaces) {
  auto cs = client(config("sim"));
  // The selector app=web must return web- pods but none named web-api-, so the filter is not a
  // name prefix.
  auto web = cs->List(kPods, "shop", ListOptions{"app=web", ""});
  ASSERT_TRUE(web) << web.error().message;
  EXPECT_NE(web->find("\"web-"), std::string::npos);
  EXPECT_EQ(web->find("\"db-0\""), std::string::npos);
  EXPECT_EQ(web->find("\"web-api-"), std::string::npos);
  auto cms = cs->List(kConfigMaps, "shop");
  ASSERT_TRUE(cms);
  EXPECT_EQ(field(*cms, {"kind"}), "ConfigMapList");
  auto ing = cs->List(kIngresses, "");
  ASSERT_TRUE(ing);
  EXPECT_EQ(field(*ing, {"kind"}), "IngressList");
}

// Many threads share one client set and its pooled connections.
TEST_F(ClientSetTest, ManyThreadsAtOnce) {
  auto cs = client(config("sim-token"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // 8 threads run 15 requests each, 120 in all: Get on odd i, List on even i. Any failure is
  // counted.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        auto r = i % 2 ? cs->Get(kStatefulSets, "shop", "db") : cs->List(kDeployments, "");
        if (!r) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ClientSetTest, ExecCredentialRefetchedWhenExpiredOrRefused) {
  // The plugin appends one line to this file per run, and runs() counts those lines.
  const std::string counter = sim_->dir() + "/plugin-runs";
  // The first line of exec-token is the token the simulator accepts for the exec context.
  std::ifstream tok(sim_->dir() + "/exec-token");
  std::string token;
  std::getline(tok, token);
  // Hands out the sim's token, but already expired: every request must run it again.
  auto plugin = script("expired-plugin",
                       "echo run >> " + counter +
                           "\nprintf '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":\"ExecCredential\","
                           "\"status\":{\"token\":\"" +
                           token + "\",\"expirationTimestamp\":\"2001-01-01T00:00:00Z\"}}'\n");
  auto runs = [&] {
    std::ifstream in(counter);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  };
  // The sim-exec context keeps its other exec settings, but its command is swapped for the script
  // and its arguments are dropped.
  RestConfig rc = config("sim-exec");
  rc.exec->command = plugin;
  rc.exec->args.clear();
  auto cs = client(rc);
  // With an already expired credential, two lists must run the plugin twice, once per request.
  ASSERT_TRUE(cs->List(kNamespaces, ""));
  ASSERT_TRUE(cs->List(kNamespaces, ""));
  EXPECT_EQ(runs(), 2);

  // The sim's own plugin: cached for an hour, fetched again once the server says 401.
  auto cached = client(config("sim-exec"));
  ASSERT_TRUE(cached->List(kNamespaces, ""));
  // One 401 is injected after the credential is cached. The list succeeds only if the client
  // fetches the credential again and retries.
  sim_->Admin("/sim-admin/faults", R"({"prefix":"/api/v1/namespaces","status":401,"times":1})");
  auto after = cached->List(kNamespaces, "");
  EXPECT_TRUE(after) << after.error().message;

  // A command found nowhere on PATH fails with a message that includes the configured install
  // hint.
  rc.exec->command = "tavrin-no-such-plugin";
  rc.exec->install_hint = "Ask the platform team for the login tool.";
  auto missing = client(rc)->List(kNamespaces, "");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("Ask the platform team for the login tool."), std::string::npos);

  // The plugin sleeps 30s, so with a 300 ms timeout it must be killed and the request must fail
  // well under 5s.
  rc.exec->command = script("hanging-plugin", "sleep 30\n");
  RestConfig quick = rc;
  quick.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto killed = client(quick)->List(kNamespaces, "");
  ASSERT_FALSE(killed);
  EXPECT_NE(killed.error().message.find("did not answer within"), std::string::npos) << killed.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A plain HTTP CONNECT proxy on a free port: tunnels bytes and remembers what was asked.
class ConnectProxy {
 public:
  // Binding to port 0 lets the system pick a free loopback port, and the accept loop starts on its
  // own thread at once.
  ConnectProxy() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { run(); });
  }
  // accept() blocks, so after setting stop_ the destructor connects to itself to wake it. The
  // accept thread is joined before workers_ is walked, because that thread is the one appending to
  // it. Workers poll every 100 ms and notice stop_ soon after.
  ~ConnectProxy() {
    stop_ = true;
    boost::asio::ip::tcp::socket wake(ioc_);
    boost::system::error_code ec;
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    for (auto& w : workers_) w.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  // Returns a copy taken under the lock, since workers append concurrently.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Each accepted connection gets its own worker thread. The wake-up connection made after stop_
  // is set ends the loop without being served.
  void run() {
    while (!stop_) {
      boost::asio::ip::tcp::socket s(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      workers_.emplace_back([this, s = std::move(s)]() mutable { serve(std::move(s)); });
    }
  }
  // Reads the request head up to the blank line and records its first line. It then connects to
  // the requested port and copies bytes both ways until either side closes or fails.
  void serve(boost::asio::ip::tcp::socket client) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    asio::streambuf head;
    asio::read_until(client, head, "\r\n\r\n", ec);
    if (ec) return;
    std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    std::string first = text.substr(0, text.find("\r\n"));
    {
      std::lock_guard lock(mu_);
      requests_.push_back(first);
    }
    // "CONNECT 127.0.0.1:PORT HTTP/1.1"
    std::string authority = first.substr(8, first.rfind(' ') - 8);
    std::string port = authority.substr(authority.rfind(':') + 1);
    asio::ip::tcp::socket upstream(ioc_);
    upstream.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))}, ec);
    if (ec) {
      asio::write(client, asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\n\r\n")), ec);
      return;
    }
    asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    // read_until may have read past the blank line, into the start of the TLS handshake; those
    // bytes are forwarded upstream rather than lost.
    head.consume(text.find("\r\n\r\n") + 4);
    if (head.size() > 0) asio::write(upstream, head.data(), ec);
    char buf[16384];
    while (!stop_) {
      // A 100 ms poll lets the loop notice stop_. POLLHUP and POLLERR are included so that
      // read_some reports the close or error and the worker returns.
      pollfd fds[2] = {{client.native_handle(), POLLIN, 0}, {upstream.native_handle(), POLLIN, 0}};
      if (poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto& from = i == 0 ? client : upstream;
        auto& to = i == 0 ? upstream : client;
        std::size_t n = from.read_some(asio::buffer(buf), ec);
        if (ec) return;
        asio::write(to, asio::buffer(buf, n), ec);
        if (ec) return;
      }
    }
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Set by the destructor and read by the accept thread and every worker.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
  // Guards requests_.
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// One list must send exactly one CONNECT to the proxy, naming the simulator's host:port. The
// client set lives only in the inner block, so it is destroyed before the recorded requests are
// read.
TEST_F(ClientSetTest, ThroughAnHttpConnectProxy) {
  ConnectProxy proxy;
  RestConfig rc = config("sim-token");
  rc.proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  {
    auto cs = client(rc);
    auto r = cs->List(kPods, "");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(field(*r, {"kind"}), "PodList");
  }
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "CONNECT " + sim_->server().substr(8) + " HTTP/1.1");

  // A socks5 URL fails at Create with a message naming the scheme.
  rc.proxy_url = "socks5://127.0.0.1:1080";
  auto bad = ClientSet::Create(rc);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("socks5"), std::string::npos);
}

// Reads until Read returns 0, the end of the stream, or an error. On an error, the error goes to
// err and the text read so far is still returned.
std::string readAll(LogStream& s, std::optional<Error>& err) {
  std::string out;
  char buf[4096];
  while (true) {
    auto n = s.Read(buf, sizeof buf);
    if (!n) {
      err = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// tail_lines 3 yields exactly three lines. An unknown pod fails when the stream is opened, with
// the server's not-found message, and an unknown container gives 400.
TEST_F(ClientSetTest, LogStreams) {
  auto cs = client(config("sim"));
  {
    LogOptions o;
    o.tail_lines = 3;
    auto s = cs->StreamLogs("default", "redis-0", o);
    ASSERT_TRUE(s) << s.error().message;
    std::optional<Error> err;
    std::string text = readAll(**s, err);
    EXPECT_FALSE(err) << err->message;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  }
  {
    auto s = cs->StreamLogs("default", "no-such-pod", {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "pods \"no-such-pod\" not found");
  }
  {
    LogOptions o;
    o.container = "nope";
    auto s = cs->StreamLogs("default", "kitchen-sink", o);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, 400);
  }
}

TEST_F(ClientSetTest, FollowedLogCancelledFromAnotherThread) {
  // With follow and tail_lines 1, seeing at least two lines proves that one live line arrived
  // within 500 ms. Cancel from this thread must unblock the reader within 2s with "context
  // canceled".
  auto cs = client(config("sim"));
  LogOptions o;
  o.follow = true;
  o.tail_lines = 1;
  auto s = cs->StreamLogs("default", "redis-0", o);
  ASSERT_TRUE(s) << s.error().message;
  std::optional<Error> err;
  std::string text;
  std::thread reader([&] { text = readAll(**s, err); });
  std::this_thread::sleep_for(500ms);
  auto start = std::chrono::steady_clock::now();
  (*s)->Cancel();
  reader.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "context canceled");
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 2);  // it was live before the cancel
}

TEST_F(ClientSetTest, FollowedLogEndsAtTheTimeOut) {
  // The 1200 ms timeout bounds the whole followed stream, not only the wait for headers. The
  // message prints it as 1.2s, and the elapsed time must fall between 1.1s and 4s.
  auto cs = client(config("sim", 1200ms));
  LogOptions o;
  o.follow = true;
  auto start = std::chrono::steady_clock::now();
  auto s = cs->StreamLogs("default", "redis-0", o);
  ASSERT_TRUE(s) << s.error().message;
  std::optional<Error> err;
  std::string text = readAll(**s, err);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "net/http: request canceled (Client.Timeout of 1.2s exceeded while reading body)");
  EXPECT_GE(took, 1100ms);
  EXPECT_LT(took, 4s);
  EXPECT_FALSE(text.empty());
}

// ReadOutput fills piece and returns true while output continues and false at its end. An error
// goes to err, and the output so far is returned.
std::string readOutput(ExecStream& s, std::optional<Error>& err) {
  std::string all, piece;
  while (true) {
    auto more = s.ReadOutput(piece);
    if (!more) {
      err = more.error();
      return all;
    }
    if (!*more) return all;
    all += piece;
  }
}

// The text is split as tav''rin so that the terminal's echo of the typed line does not contain
// tavrin-42; only the shell's own output does. stty size prints rows, then columns, so Resize(100,
// 30) must show as "30 100".
TEST_F(ClientSetTest, ExecEchoAndExitCode) {
  auto cs = client(config("sim"));
  ExecOptions o;
  o.command = {"/bin/sh"};
  o.tty = true;
  auto s = cs->Exec("default", "redis-0", o);
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE((*s)->Resize(100, 30));
  ASSERT_TRUE((*s)->WriteStdin("echo tav''rin-$((40+2)); stty size; exit 3\n"));
  std::optional<Error> err;
  std::string out = readOutput(**s, err);
  EXPECT_FALSE(err) << err->message;
  EXPECT_NE(out.find("tavrin-42"), std::string::npos) << out;
  EXPECT_NE(out.find("30 100"), std::string::npos) << out;
  // A nonzero exit surfaces from Finish as an error, not while reading.
  auto fin = (*s)->Finish();
  ASSERT_FALSE(fin);
  EXPECT_EQ(fin.error().message, "command terminated with exit code 3");

  // o still has tty set; exit 0 makes Finish succeed.
  o.command = {"/bin/sh", "-c", "exit 0"};
  auto ok = cs->Exec("default", "redis-0", o);
  ASSERT_TRUE(ok) << ok.error().message;
  readOutput(**ok, err);
  auto fin0 = (*ok)->Finish();
  EXPECT_TRUE(fin0) << fin0.error().message;

  // Several containers and none chosen: the server refuses.
  auto refused = cs->Exec("default", "kitchen-sink", o);
  // The refusal may come when the stream opens or when it finishes, and either one must mention
  // the container.
  if (refused) {
    readOutput(**refused, err);
    auto f = (*refused)->Finish();
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().message.find("container"), std::string::npos) << f.error().message;
  } else {
    EXPECT_NE(refused.error().message.find("container"), std::string::npos) << refused.error().message;
  }
}

TEST_F(ClientSetTest, ExecCancelledWhileWaiting) {
  // Cancel from the main thread after 200 ms must end a read blocked on the 20s sleep with
  // "context canceled".
  auto cs = client(config("sim"));
  ExecOptions o;
  o.command = {"/bin/sh", "-c", "sleep 20"};
  auto s = cs->Exec("default", "redis-0", o);
  ASSERT_TRUE(s) << s.error().message;
  std::optional<Error> err;
  std::thread reader([&] { readOutput(**s, err); });
  std::this_thread::sleep_for(200ms);
  (*s)->Cancel();
  reader.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "context canceled");
}

}  // namespace
}  // namespace tavrin::kube

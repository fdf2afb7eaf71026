/*
 * Runs the local streaming server. A loopback acceptor spreads connections over two
 * single-threaded io_contexts, and route checks each request's token and Host before sending it to
 * pod logs, deployment logs, the exec terminal or the fallback. Each stream route validates its
 * query, upgrades to a WebSocket through StreamConnection, then runs its blocking kube reads on a
 * detached thread from spawn; these threads are counted, so stop can wait for them. CancelScope
 * ties a peer leaving, the exec deadline or shutdown to cancelling the open log or exec streams.
 * Until UseBackend supplies a backend, every stream route reports that the context does not exist.
 */
#include "backend/services/http_service.h"

#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/services/cancel_scope.h"
#include "backend/services/http_connection.h"
#include "backend/services/line_reader.h"
#include "backend/services/log_text.h"
#include "backend/services/pod_list.h"
#include "backend/services/query_params.h"
#include "backend/services/stream_backend.h"
#include "backend/services/stream_connection.h"
#include "backend/services/terminal_session.h"

namespace tavrin::services {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Compared exactly against the path part of the target; every other path goes to the fallback or
// gets a 404.
constexpr std::string_view kExecPath = "/api/pods/exec";
constexpr std::string_view kPodLogsPath = "/api/pods/logs";
constexpr std::string_view kDeploymentLogsPath = "/api/deployments/logs";
// Ten minutes; this is the default for exec_timeout, which SetExecTimeoutForTesting can change.
constexpr std::chrono::seconds kExecDeadline{600};
// Passed to StreamConnection::Accept for the terminal; the two log routes pass 0.
constexpr std::size_t kTerminalBufferBytes = 1024;
// Levels handed to the log sink: 0 for errors, 2 for debug lines.
constexpr int kLevelError = 0;
constexpr int kLevelDebug = 2;

// Turns 32 random bytes into 64 lowercase hex characters; a byte 0xA7, for example, becomes "a7".
std::string makeToken() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    // Without a random source no peer could be told from another; refuse every request.
    return {};
  }
  static const char* kHex = "0123456789abcdef";
  std::string t;
  t.reserve(sizeof raw * 2);
  for (unsigned char c : raw) {
    // The high nibble comes first, then the low one.
    t.push_back(kHex[c >> 4]);
    t.push_back(kHex[c & 15]);
  }
  return t;
}

// An empty wanted token matches nothing, which refuses every request when makeToken failed.
bool tokenMatches(std::string_view got, const std::string& want) {
  if (want.empty() || got.size() != want.size()) return false;
  // CRYPTO_memcmp takes the same time wherever the first differing byte lies.
  return CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The unsigned char cast keeps tolower defined for bytes above 127; the comparison is ASCII
    // case-insensitive.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Whether a comma-separated header value holds token (case-insensitive).
bool headerHasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    auto comma = value.find(',');
    std::string_view part = value.substr(0, comma);
    // A value of "keep-alive, Upgrade" splits into "keep-alive" and " Upgrade"; after trimming,
    // the second matches "upgrade".
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (iequals(part, token)) return true;
  }
  return false;
}

// "host:port" of an origin such as "http://127.0.0.1:8081"; empty when it has no authority.
std::string_view originHost(std::string_view origin) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view rest = origin.substr(sep + 3);
  auto slash = rest.find('/');
  return rest.substr(0, slash);
}

bool isBase64Key16(std::string_view key) {
  // 16 bytes encode as 22 characters and "==".
  if (key.size() != 24 || key.substr(22) != "==") return false;
  // Only the 22 leading characters are checked against the base64 alphabet.
  for (std::size_t i = 0; i < 22; ++i) {
    char c = key[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  }
  return true;
}

// Every plain response sets nosniff, adds a trailing newline to the text and keeps the connection
// alive only when the request asked; prepare_payload sets Content-Length.
httpsrvService::Response textResponse(http::status status, std::string text, unsigned version, bool keep_alive) {
  httpsrvService::Response res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(keep_alive);
  res.body() = std::move(text) + "\n";
  res.prepare_payload();
  return res;
}

std::string errText(const kube::Error& e) { return e.message; }

}  // namespace

// Shared, so that accept handlers, stream callbacks and detached threads capture shared_from_this
// and keep it alive while they run.
struct httpsrvService::Impl : std::enable_shared_from_this<httpsrvService::Impl> {
  // Fields the way the record is described: context, registry (as the backend), logger,
  // and the server (acceptor and its threads).
  AppContext ctx;
  std::shared_ptr<StreamBackend> backend;
  LogSink log;

  // Made once per Impl; it stays empty if the random source failed, and then tokenMatches refuses
  // every request.
  std::string token = makeToken();
  // Empty means only same-origin requests pass the WebSocket Origin check.
  std::string page_origin;
  Fallback fallback;
  // Kept here so that UseBackend can hand it to a backend that is set later.
  std::chrono::milliseconds log_timeout{0};
  std::chrono::milliseconds exec_timeout{kExecDeadline};

  // One thread each; connections alternate between them. A connection's handlers then always
  // run on the thread that woke for them, instead of waking the other thread as well.
  // ioc_b is declared first so that it goes last: handlers left in ioc (the terminal's
  // deadline timer) may hold connections of ioc_b, whose WebSocket service must still exist
  // when they are destroyed.
  net::io_context ioc_b{1};
  net::io_context ioc{1};
  // The work guards keep run() from returning while the io_contexts are idle; stop resets them.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_b;
  // Even counts go to ioc, odd counts to ioc_b.
  std::atomic<unsigned> next_conn{0};
  std::vector<std::thread> io_threads;
  std::optional<tcp::acceptor> acceptor;
  // Atomic, because BoundPort and hostAllowed read it from other threads; it is 0 before listen
  // and after a failed listen.
  std::atomic<int> port{0};

  // Guards active_threads, stopping and connections.
  std::mutex lock;
  std::condition_variable cv;
  int active_threads = 0;
  bool stopping = false;
  // Weak references, so tracking never keeps a finished WebSocket alive; track prunes the expired
  // ones.
  std::list<std::weak_ptr<StreamConnection>> connections;

  void logLine(int level, std::string_view message) const {
    // With no sink set, lines are dropped.
    if (log) log(level, message);
  }

  // Runs fn on a thread of its own; the blocking kube reads live there, never on the
  // io_context threads.
  void spawn(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> g(lock);
      // Counted before the thread exists, so stop's wait cannot miss a thread that is still being
      // created.
      ++active_threads;
    }
    std::thread([self = shared_from_this(), fn = std::move(fn)]() mutable {
      fn();
      // Destroys fn's captures, such as the StreamConnection, before the count drops, so stop sees
      // zero only after they are released.
      fn = nullptr;
      bool last = false;
      {
        std::lock_guard<std::mutex> g(self->lock);
        last = --self->active_threads == 0;
      }
      self->cv.notify_all();
      // Each stream thread leaves its malloc arena holding what it used; once no stream is
      // open, give that back, so memory returns to its idle level between bursts.
      if (last) malloc_trim(0);
    }).detach();
  }

  void track(const std::shared_ptr<StreamConnection>& c) {
    std::lock_guard<std::mutex> g(lock);
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->expired()) {
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    connections.push_back(c);
  }

  void startIo() {
    // A second listen reuses the running threads.
    if (!io_threads.empty()) return;
    work.emplace(net::make_work_guard(ioc));
    work_b.emplace(net::make_work_guard(ioc_b));
    io_threads.emplace_back([this] { ioc.run(); });
    io_threads.emplace_back([this] { ioc_b.run(); });
  }

  void listen(int want_port) {
    startIo();
    beast::error_code ec;
    // Only loopback is bound; a want_port of 0 lets the system choose, and port then records the
    // actual one.
    tcp::endpoint ep{net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(want_port)};
    tcp::acceptor acc{ioc};
    // Logs a Go-style message with the error text's first letter lowered, so "Address already in
    // use" becomes "address already in use", and leaves port at 0.
    auto fail = [&](std::string_view what) {
      std::string msg = ec.message();
      if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
      logLine(kLevelError, "HTTP server error: listen tcp 127.0.0.1:" + std::to_string(want_port) + ": " +
                               std::string(what) + ": " + msg + "\n");
      port = 0;
    };
    acc.open(ep.protocol(), ec);
    if (ec) return fail("socket");
    // This option's error is not checked; bind's error is.
    acc.set_option(net::socket_base::reuse_address(true), ec);
    acc.bind(ep, ec);
    if (ec) return fail("bind");
    acc.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    port = acc.local_endpoint().port();
    acceptor.emplace(std::move(acc));
    doAccept();
  }

  void doAccept() {
    // The context is picked before each accept, and the socket gets a new strand on that context.
    net::io_context& conn_ioc = next_conn.fetch_add(1, std::memory_order_relaxed) % 2 == 0 ? ioc : ioc_b;
    acceptor->async_accept(net::make_strand(conn_ioc), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
      if (ec) {
        // An aborted accept or a closed acceptor means stop is running, so the accept loop ends
        // here.
        if (ec == net::error::operation_aborted || !self->acceptor || !self->acceptor->is_open()) return;
        // Out of descriptors and the like: keep serving the connections that exist.
        self->doAccept();
        return;
      }
      // The router holds Impl only weakly; once Impl is gone, requests are dropped without an
      // answer.
      std::weak_ptr<Impl> weak = self;
      auto conn = std::make_shared<HttpConnection>(std::move(s), [weak](std::shared_ptr<HttpConnection> c, Request req) {
        if (auto impl = weak.lock()) impl->route(std::move(c), std::move(req));
      });
      conn->Start();
      self->doAccept();
    });
  }

  bool hostAllowed(std::string_view host) const {
    std::string p = ":" + std::to_string(port.load());
    return iequals(host, "127.0.0.1" + p) || iequals(host, "localhost" + p);
  }

  // Same origin (the Origin names the request's Host), or the desktop page's own origin.
  bool originAllowed(const Request& req) const {
    auto it = req.find(http::field::origin);
    // A request without an Origin header, as from a non-browser client, passes.
    if (it == req.end()) return true;
    std::string_view origin = it->value();
    if (!page_origin.empty() && iequals(origin, page_origin)) return true;
    std::string_view host = originHost(origin);
    return !host.empty() && iequals(host, req[http::field::host]);
  }

  // The reason a handshake cannot be accepted, with its status; nothing when it can.
  std::optional<std::pair<http::status, std::string>> upgradeRefusal(const Request& req) const {
    using websocket::error;
    // Beast's own WebSocket error messages serve as the refusal texts.
    auto reason = [](error e) { return websocket::make_error_code(e).message(); };
    // The first failed check decides the answer; version 11 means HTTP/1.1.
    if (req.version() != 11) return std::pair{http::status::bad_request, reason(error::bad_http_version)};
    if (!headerHasToken(req[http::field::connection], "upgrade"))
      return std::pair{http::status::bad_request, reason(error::no_connection_upgrade)};
    if (!headerHasToken(req[http::field::upgrade], "websocket"))
      return std::pair{http::status::bad_request, reason(error::no_upgrade_websocket)};
    // The method is checked after the upgrade headers, so a POST carrying them gets 405.
    if (req.method() != http::verb::get) return std::pair{http::status::method_not_allowed, reason(error::bad_method)};
    if (req[http::field::sec_websocket_version] != "13")
      return std::pair{http::status::bad_request, reason(error::bad_sec_version)};
    if (!originAllowed(req))
      return std::pair{http::status::forbidden, std::string("The WebSocket handshake Origin field is not allowed")};
    if (!isBase64Key16(req[http::field::sec_websocket_key]))
      return std::pair{http::status::bad_request, reason(error::bad_sec_key)};
    return std::nullopt;
  }

  // Runs on the connection's strand, called through the router.
  void route(std::shared_ptr<HttpConnection> conn, Request req) {
    std::string_view target = req.target();
    std::string_view path = TargetPath(target);
    QueryParams q = QueryParams::FromTarget(target);
    bool stream_route = path == kExecPath || path == kPodLogsPath || path == kDeploymentLogsPath;
    const bool ka = req.keep_alive();
    const unsigned ver = req.version();

    // The token first: nothing about the server shows to a peer without it.
    bool token_ok = tokenMatches(q.Get("token"), token);
    // A cookie token counts only for the non-stream routes; the three stream routes need the token
    // in the query.
    if (!token_ok && !stream_route) token_ok = tokenMatches(CookieValue(req[http::field::cookie], kTokenCookie), token);
    // A bad token and a bad Host get the same 403, so the answer does not say which check failed.
    if (!token_ok || !hostAllowed(req[http::field::host])) {
      conn->Respond(textResponse(http::status::forbidden, "Forbidden", ver, ka));
      return;
    }

    if (path == kExecPath) return HandlePodExecWebSocket(std::move(conn), std::move(req), q);
    if (path == kPodLogsPath) return HandlePodLogs(std::move(conn), std::move(req), q);
    if (path == kDeploymentLogsPath) return HandleDeploymentLogs(std::move(conn), std::move(req), q);

    if (fallback) {
      // Respond may be called from any thread, so the fallback can answer later from elsewhere.
      fallback(std::move(req), [conn](Response res) { conn->Respond(std::move(res)); });
      return;
    }
    conn->Respond(textResponse(http::status::not_found, "404 page not found", ver, ka));
  }

  // Refuses a failed handshake with "Failed to upgrade connection: %v", or upgrades and
  // runs body on a thread of its own. Returns false when refused.
  bool upgrade(const std::shared_ptr<HttpConnection>& conn, Request req, std::size_t write_buffer,
               std::function<void(std::shared_ptr<StreamConnection>)> body) {
    // A refusal stays plain HTTP, and the connection may carry further requests.
    if (auto refusal = upgradeRefusal(req)) {
      std::string text = "Failed to upgrade connection: " + refusal->second;
      conn->Respond(textResponse(refusal->first, text, req.version(), req.keep_alive()));
      return false;
    }
    // The HttpConnection stops reading here; it is tracked before the handshake, so stop can abort
    // it mid-handshake.
    auto ws = std::make_shared<StreamConnection>(conn->TakeStream());
    track(ws);
    auto self = shared_from_this();
    ws->Accept(std::move(req), write_buffer, [self, ws, body = std::move(body)](beast::error_code ec) mutable {
      if (ec) {
        self->logLine(kLevelDebug, "Failed to upgrade connection: " + ec.message());
        ws->Abort();
        return;
      }
      {
        std::lock_guard<std::mutex> g(self->lock);
        // A handshake that finishes after stop has begun is aborted instead of starting a stream
        // thread.
        if (self->stopping) {
          ws->Abort();
          return;
        }
      }
      self->spawn([ws, body = std::move(body)] { body(ws); });
    });
    return true;
  }

  void HandlePodLogs(std::shared_ptr<HttpConnection> conn, Request req, const QueryParams& q) {
    std::string context = q.Get("contextName");
    std::string ns = q.Get("namespace");
    std::string name = q.Get("name");
    std::string container = q.Get("container");
    const std::string& tail_text = q.Get("tailLines");
    // Any value but "false" strips colors, including a missing parameter.
    bool strip = q.Get("stripColors") != "false";
    const bool ka = req.keep_alive();
    const unsigned ver = req.version();

    if (context.empty() || ns.empty() || name.empty()) {
      conn->Respond(textResponse(http::status::bad_request,
                                 "Missing required parameters: cluster, namespace, and name are required", ver, ka));
      return;
    }
    // 100 lines unless tailLines says otherwise.
    std::int64_t tail = 100;
    if (!tail_text.empty()) {
      // As Go's ParseInt: an explicit plus sign before the digits is allowed; from_chars has none.
      const char* first = tail_text.data();
      // "+20" parses as 20; a lone "+" keeps its sign and fails as invalid syntax.
      if (tail_text.size() > 1 && first[0] == '+' && first[1] >= '0' && first[1] <= '9') ++first;
      auto [end, ec] = std::from_chars(first, tail_text.data() + tail_text.size(), tail);
      // Trailing text also fails: "20x" gives invalid syntax, and "99999999999999999999" gives
      // value out of range.
      if (ec != std::errc() || end != tail_text.data() + tail_text.size()) {
        std::string why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
        conn->Respond(textResponse(http::status::bad_request,
                                   "Invalid tailLines parameter: strconv.ParseInt: parsing \"" + tail_text +
                                       "\": " + why,
                                   ver, ka));
        return;
      }
    }

    kube::LogOptions opts;
    opts.follow = true;
    opts.tail_lines = tail;
    opts.timestamps = true;
    opts.container = container;

    auto self = shared_from_this();
    // On refusal the body never runs; the return value is not needed here.
    upgrade(conn, std::move(req), 0, [self, context, ns, name, opts, strip](std::shared_ptr<StreamConnection> ws) {
      self->podLogs(ws, context, ns, name, opts, strip);
      ws->Close();
    });
  }

  void podLogs(const std::shared_ptr<StreamConnection>& ws, const std::string& context, const std::string& ns,
               const std::string& name, const kube::LogOptions& opts, bool strip) {
    // A missing backend is reported the same way as an unknown context.
    auto cluster = backend ? backend->GetClientSet(context) : kube::Result<std::shared_ptr<StreamCluster>>(
                                                                  kube::MakeError("context does not exist"));
    if (!cluster) {
      (void)ws->SendText("Failed to get context: " + errText(cluster.error()));
      return;
    }
    logLine(kLevelDebug, "DEBUG1");
    auto stream = (*cluster)->StreamLogs(ns, name, opts);
    if (!stream) {
      (void)ws->SendText("Error getting log stream: " + errText(stream.error()));
      return;
    }
    // The peer leaving ends the request at once instead of at the next line.
    auto scope = std::make_shared<CancelScope>();
    kube::LogStream* raw = stream->get();
    // raw stays valid while registered, because Remove runs before stream is destroyed at return.
    std::uint64_t id = scope->Add([raw] { raw->Cancel(); });
    ws->Watch([scope] { scope->Cancel(); });

    LineReader reader(**stream);
    std::string line;
    // Each line is its own message, sent as soon as it is read; the lines that arrived
    // together are only framed and queued together.
    std::string frames;
    auto flush = [&] {
      // Having nothing queued counts as sent.
      if (frames.empty()) return true;
      auto sent = ws->SendFrames(std::move(frames));
      frames = std::string();
      // A failed send goes to stderr, since the peer can no longer be reached.
      if (!sent) WriteStderrLine("Error sending log line via WebSocket: " + errText(sent.error()));
      return static_cast<bool>(sent);
    };
    for (;;) {
      auto more = reader.Next(line);
      if (!more) {
        // A read error is reported to the peer only when the queued lines went out and the peer is
        // still there.
        if (flush() && !ws->PeerGone()) (void)ws->SendText("Error reading logs: " + errText(more.error()));
        break;
      }
      if (!*more) {
        flush();
        break;
      }
      if (strip) StripColors(line);
      RepairUtf8(line);
      StreamConnection::AppendTextFrame(frames, line);
      // HasLine false means nothing else is buffered, so the batch goes out now; three lines from
      // one read are sent in one SendFrames call.
      if (!reader.HasLine() && !flush()) break;
    }
    scope->Remove(id);
  }

  void HandleDeploymentLogs(std::shared_ptr<HttpConnection> conn, Request req, const QueryParams& q) {
    std::string context = q.Get("contextName");
    std::string ns = q.Get("namespace");
    std::string name = q.Get("name");
    if (context.empty() || ns.empty() || name.empty()) {
      conn->Respond(textResponse(http::status::bad_request, "Missing required parameters", req.version(),
                                 req.keep_alive()));
      return;
    }
    auto self = shared_from_this();
    upgrade(conn, std::move(req), 0, [self, context, ns, name](std::shared_ptr<StreamConnection> ws) {
      self->deploymentLogs(ws, context, ns, name);
      ws->Close();
    });
  }

  void deploymentLogs(const std::shared_ptr<StreamConnection>& ws, const std::string& context,
                      const std::string& ns, const std::string& name) {
    (void)ws->SendText("Getting logs for deployment " + name + " in namespace " + ns + "\n");
    auto cluster = backend ? backend->GetClientSet(context) : kube::Result<std::shared_ptr<StreamCluster>>(
                                                                  kube::MakeError("context does not exist"));
    if (!cluster) {
      (void)ws->SendText("Failed to get client set: " + errText(cluster.error()));
      return;
    }
    std::shared_ptr<StreamCluster> client = *cluster;

    std::vector<PodContainers> pods;
    struct Search {
      std::string selector;
      const char* error_format;
    };
    // The three searches run in order and the first non-empty result wins; the last keeps pods
    // named name plus "-", so "web" keeps "web-7d9f-x" but not "webapp-1".
    const Search searches[] = {
        {"app=" + name, "Error getting pods: "},
        {"app.kubernetes.io/name=" + name, "Error getting pods with alternate label: "},
        {"", "Error getting all pods: "},
    };
    for (const auto& s : searches) {
      auto body = client->ListPods(ns, s.selector);
      kube::Result<std::vector<PodContainers>> parsed =
          body ? ParsePodList(*body) : kube::Result<std::vector<PodContainers>>(body.error());
      // A list error and a parse error both end the search with that search's own prefix.
      if (!parsed) {
        (void)ws->SendText(s.error_format + errText(parsed.error()) + "\n");
        return;
      }
      if (s.selector.empty()) {
        std::string prefix = name + "-";
        for (auto& p : *parsed) {
          if (p.name.compare(0, prefix.size(), prefix) == 0) pods.push_back(std::move(p));
        }
      } else {
        pods = std::move(*parsed);
      }
      if (!pods.empty()) break;
    }
    if (pods.empty()) {
      (void)ws->SendText("No pods found for deployment " + name + "\n");
      return;
    }
    (void)ws->SendText("Found " + std::to_string(pods.size()) + " pods for deployment " + name + "\n");

    auto scope = std::make_shared<CancelScope>();
    // Set together with the scope's cancel; each task checks it between lines.
    auto done = std::make_shared<std::atomic<bool>>(false);
    ws->Watch([scope, done] {
      scope->Cancel();
      done->store(true);
    });

    // A wait group: the references captured by the tasks stay valid because this frame waits for
    // running to reach zero before it returns.
    std::mutex wg_lock;
    std::condition_variable wg_cv;
    int running = 0;
    auto startTask = [&](const std::string& pod, const std::string& container, bool init) {
      {
        std::lock_guard<std::mutex> g(wg_lock);
        ++running;
      }
      spawn([&, pod, container, init, client, ws, scope, done] {
        containerTask(*ws, *client, *scope, *done, ns, pod, container, init);
        // Notify under the lock: the waiter's stack owns the condition variable, and once it
        // sees running == 0 it returns and destroys it.
        std::lock_guard<std::mutex> g(wg_lock);
        --running;
        wg_cv.notify_all();
      });
    };
    for (const auto& p : pods) {
      // Each container and each init container gets its own task on its own thread.
      for (const auto& c : p.containers) startTask(p.name, c, false);
      for (const auto& c : p.init_containers) startTask(p.name, c, true);
    }
    std::unique_lock<std::mutex> g(wg_lock);
    wg_cv.wait(g, [&] { return running == 0; });
    g.unlock();
    scope->Cancel();
  }

  static void containerTask(StreamConnection& ws, StreamCluster& client, CancelScope& scope,
                            const std::atomic<bool>& done, const std::string& ns, const std::string& pod,
                            const std::string& container, bool init) {
    const std::string kind = init ? "init container " : "container ";
    (void)ws.SendText("\n=== Logs from pod " + pod + ", " + kind + container + " ===\n");
    kube::LogOptions opts;
    opts.container = container;
    // Init container logs are read without follow, so their streams end at the current end of the
    // log.
    opts.follow = !init;
    opts.tail_lines = 100;
    opts.timestamps = true;
    auto stream = client.StreamLogs(ns, pod, opts);
    if (!stream) {
      (void)ws.SendText("Error getting log stream for pod " + pod + ", " + kind + container + ": " +
                        errText(stream.error()) + "\n");
      return;
    }
    kube::LogStream* raw = stream->get();
    std::uint64_t id = scope.Add([raw] { raw->Cancel(); });
    LineReader reader(**stream);
    std::string line;
    const std::string prefix = "[" + pod + "/" + container + "] ";
    std::string frames;
    std::string msg;
    auto flush = [&] {
      auto sent = ws.SendFrames(std::move(frames));
      frames = std::string();
      return static_cast<bool>(sent);
    };
    for (;;) {
      // Checked before each line; cancelling the scope also interrupts a read that is blocked.
      if (done.load() || scope.Cancelled()) break;
      auto more = reader.Next(line);
      if (!more) {
        if (!flush()) break;
        (void)ws.SendText("Error reading logs from pod " + pod + ", " + kind + container + ": " +
                          errText(more.error()) + "\n");
        break;
      }
      if (!*more) {
        (void)flush();
        break;
      }
      // Each line carries its source, for example "[web-1/app] ".
      msg.assign(prefix).append(line);
      RepairUtf8(msg);
      StreamConnection::AppendTextFrame(frames, msg);
      if (!reader.HasLine() && !flush()) break;
    }
    scope.Remove(id);
  }

  void HandlePodExecWebSocket(std::shared_ptr<HttpConnection> conn, Request req, const QueryParams& q) {
    std::string context = q.Get("contextName");
    std::string ns = q.Get("namespace");
    std::string pod = q.Get("pod");
    std::string container = q.Get("container");
    const bool ka = req.keep_alive();
    const unsigned ver = req.version();
    logLine(kLevelDebug, "Terminal request: context=" + context + ", namespace=" + ns + ", pod=" + pod +
                             ", container=" + container);
    // The container may be empty.
    if (context.empty() || ns.empty() || pod.empty()) {
      conn->Respond(textResponse(http::status::bad_request, "Missing required parameters", ver, ka));
      return;
    }
    auto cluster = backend ? backend->GetClientSet(context) : kube::Result<std::shared_ptr<StreamCluster>>(
                                                                  kube::MakeError("context does not exist"));
    if (!cluster) {
      std::string text = "Failed to get client for context " + context + ": " + errText(cluster.error());
      logLine(kLevelError, text);
      conn->Respond(textResponse(http::status::internal_server_error, text, ver, ka));
      return;
    }
    // Only the error of this result is used here.
    auto rest = backend->GetRestConfig(context);
    if (!rest) {
      std::string text = "Failed to get REST config for context " + context + ": " + errText(rest.error());
      logLine(kLevelError, text);
      conn->Respond(textResponse(http::status::internal_server_error, text, ver, ka));
      return;
    }
    // The refusal is only logged here; upgrade then sends the HTTP answer.
    if (auto refusal = upgradeRefusal(req)) {
      logLine(kLevelError, "Failed to upgrade connection: " + refusal->second);
    }
    auto self = shared_from_this();
    std::shared_ptr<StreamCluster> client = *cluster;
    upgrade(conn, std::move(req), kTerminalBufferBytes, [self, client, ns, pod, container](std::shared_ptr<StreamConnection> ws) {
      self->terminal(ws, *client, ns, pod, container);
    });
  }

  void terminal(const std::shared_ptr<StreamConnection>& ws, StreamCluster& client, const std::string& ns,
                const std::string& pod, const std::string& container) {
    auto session = std::make_shared<TerminalSession>(ws);
    auto scope = std::make_shared<CancelScope>();
    auto deadline_hit = std::make_shared<std::atomic<bool>>(false);
    // The deadline counts from here, the moment the exec stream is prepared.
    auto timer = std::make_shared<net::steady_timer>(ioc, exec_timeout);
    timer->async_wait([scope, deadline_hit](beast::error_code ec) {
      // A cancelled timer (operation_aborted) leaves the deadline unset.
      if (ec) return;
      deadline_hit->store(true);
      scope->Cancel();
    });

    kube::ExecOptions opts;
    opts.container = container;
    // Runs bash when it is executable, and otherwise sh.
    opts.command = {"/bin/sh", "-c", "[ -x /bin/bash ] && exec /bin/bash || exec /bin/sh"};
    opts.stdin_ = opts.stdout_ = opts.stderr_ = opts.tty = true;

    std::optional<kube::Error> failure;
    auto made = client.Exec(ns, pod, opts);
    if (!made) {
      failure = made.error();
    } else {
      std::shared_ptr<kube::ExecStream> exec = std::move(*made);
      std::uint64_t id = scope->Add([exec] { exec->Cancel(); });
      // Input: the peer's keystrokes to the shell. When the peer goes, the shell is ended
      // rather than left running until the deadline.
      spawn([session, exec, scope] {
        char buf[32 * 1024];
        for (;;) {
          // An empty optional ends input; a zero-length read just reads again.
          auto n = session->Read(buf, sizeof buf);
          if (!n) break;
          if (*n == 0) continue;
          if (!exec->WriteStdin(std::string_view(buf, *n))) break;
        }
        // When input ends, the exec is cancelled, which also ends the output loop below.
        scope->Cancel();
      });
      spawn([session, exec] {
        // Resizes continue until Next yields nothing or a resize fails.
        while (auto size = session->Next()) {
          if (!exec->Resize(size->width, size->height)) break;
        }
      });
      // Output on this thread, one binary message per chunk as it comes.
      std::string out;
      bool sending = true;
      for (;;) {
        auto more = exec->ReadOutput(out);
        if (!more) {
          failure = more.error();
          break;
        }
        if (!*more) {
          auto fin = exec->Finish();
          if (!fin) failure = fin.error();
          break;
        }
        // After the first failed write, output is still drained without being sent, so the exec
        // can reach Finish.
        if (sending && !session->Write(out)) sending = false;
        out.clear();
      }
      scope->Remove(id);
    }
    // A deadline replaces any other failure text with Go's context message.
    if (deadline_hit->load()) failure = kube::MakeError("context deadline exceeded");
    if (failure && !ws->PeerGone()) {
      std::string text = "Error executing command: " + errText(*failure);
      logLine(kLevelError, text);
      (void)ws->SendText(text);
    }
    // The cancel is posted to ioc, the timer's own thread, and its handler then sees
    // operation_aborted.
    net::post(ioc, [timer] { timer->cancel(); });
    session->Close();
    ws->Close();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> g(lock);
      stopping = true;
    }
    if (acceptor) {
      // Closed on ioc, where the acceptor's operations run.
      net::post(ioc, [self = shared_from_this()] {
        beast::error_code ec;
        if (self->acceptor) self->acceptor->close(ec);
      });
    }
    std::vector<std::shared_ptr<StreamConnection>> live;
    {
      std::lock_guard<std::mutex> g(lock);
      for (auto& w : connections) {
        if (auto c = w.lock()) live.push_back(std::move(c));
      }
    }
    // live holds strong references, so no connection is destroyed while the loop aborts them.
    for (auto& c : live) c->Abort();
    live.clear();
    {
      std::unique_lock<std::mutex> g(lock);
      // Waits at most 10 s for stream threads, then carries on even if some remain.
      cv.wait_for(g, std::chrono::seconds(10), [&] { return active_threads == 0; });
    }
    work.reset();
    work_b.reset();
    ioc.stop();
    ioc_b.stop();
    for (auto& t : io_threads) {
      if (t.joinable()) t.join();
    }
    io_threads.clear();
    // Handlers still queued hold the Impl (the accept loop, the streams' callbacks): with
    // everything closed, run them out, or the Impl and its io_context keep each other alive.
    if (acceptor) {
      beast::error_code ec;
      acceptor->close(ec);
    }
    // restart is needed after stop before poll can run handlers; ioc is polled once more after
    // ioc_b, so handlers that ioc_b's run queued onto ioc also run.
    ioc.restart();
    ioc.poll();
    ioc_b.restart();
    ioc_b.poll();
    ioc.poll();
  }
};

httpsrvService::httpsrvService() : impl_(std::make_shared<Impl>()) {}

// The instance from Httpsrv is never destroyed, so this runs only for other instances.
httpsrvService::~httpsrvService() { impl_->stop(); }

httpsrvService& httpsrvService::Httpsrv() {
  // Never destroyed: open streams end with the process, nothing is shut down first.
  static httpsrvService* instance = new httpsrvService();
  return *instance;
}

httpsrvService& Httpsrv() { return httpsrvService::Httpsrv(); }

// A failed listen is only logged; BoundPort then returns 0.
void httpsrvService::startHTTPServer(int port) { impl_->listen(port); }

int httpsrvService::BoundPort() const { return impl_->port.load(); }

const std::string& httpsrvService::Token() const { return impl_->token; }

void httpsrvService::SetFallback(Fallback f) { impl_->fallback = std::move(f); }

void httpsrvService::SetPageOrigin(std::string origin) { impl_->page_origin = std::move(origin); }

void httpsrvService::SetLogTimeoutForTesting(std::chrono::milliseconds timeout) {
  impl_->log_timeout = timeout;
  // If no backend is set yet, UseBackend forwards the timeout later.
  if (impl_->backend) impl_->backend->SetLogTimeout(timeout);
}

// Read each time a terminal starts its timer.
void httpsrvService::SetExecTimeoutForTesting(std::chrono::milliseconds timeout) { impl_->exec_timeout = timeout; }

void httpsrvService::UseBackend(std::shared_ptr<StreamBackend> backend, LogSink sink) {
  impl_->backend = std::move(backend);
  impl_->log = std::move(sink);
  // Only a positive timeout is forwarded.
  if (impl_->backend && impl_->log_timeout.count() > 0) impl_->backend->SetLogTimeout(impl_->log_timeout);
}

}  // namespace tavrin::services

#pragma once
// The loopback streaming server: pod logs, deployment logs and the pod terminal over
// WebSocket, and, in browser mode, whatever the shell serves behind it.
//
// Access rules, checked for every request before anything else:
//  * the per-process token (Token()) must come with the request, else 403. The three
//    stream routes take it only from the query parameter `token`. Every other path
//    (the fallback) also accepts it from the cookie `tavrin_token` (kTokenCookie), so a
//    browser-mode page loaded once with `?token=...` can fetch its own files: the
//    fallback's answer to that first load may set
//    `Set-Cookie: tavrin_token=<token>; Path=/; HttpOnly; SameSite=Strict`.
//  * the Host header must name 127.0.0.1 or localhost with the bound port, else 403.
//  * WebSocket handshakes must come without Origin, from the same origin, or from the
//    page origin set with SetPageOrigin, else 403.
// The token never reaches a log line.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/services/app_context.h"

namespace tavrin::config {
class Config;
}
namespace tavrin::logwrap {
class LogWrap;
}

namespace tavrin::services {

class StreamBackend;
class StreamConnection;

class httpsrvService {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  using Reply = std::function<void(Response)>;
  using Fallback = std::function<void(Request, Reply)>;
  // Levels: 0 error, 1 info, 2 debug.
  using LogSink = std::function<void(int level, std::string_view message)>;

  static constexpr std::string_view kTokenCookie = "tavrin_token";
  static constexpr int kDefaultPort = 8081;

  // Process-wide instance, created on first use; makes the random stream token then.
  static httpsrvService& Httpsrv();

  // Tests may run instances of their own; the destructor stops the server and waits for
  // its streams to end.
  httpsrvService();
  ~httpsrvService();
  httpsrvService(const httpsrvService&) = delete;
  httpsrvService& operator=(const httpsrvService&) = delete;

  // Stores the three, then startHTTPServer(kDefaultPort).
  void Start(AppContext ctx, config::Config conf, std::shared_ptr<logwrap::LogWrap> logger);

  // Returns at once; binds 127.0.0.1:port in the background (0 = any free port). A bind
  // failure is logged as "HTTP server error: %v" and the server stays down.
  void startHTTPServer(int port);
  // The bound port once the bind is done (waits briefly for it); 0 when it failed.
  int BoundPort() const;

  const std::string& Token() const;

  // Browser mode: called for every request whose path is not a stream route, after the
  // token and Host checks passed. May reply from any thread. Set before startHTTPServer.
  void SetFallback(Fallback f);
  // Origin accepted for WebSocket handshakes besides same-origin, e.g. "tavrin://app".
  void SetPageOrigin(std::string origin);

  // Test seams. A log time-out other than zero replaces the API client's request time-out
  // for log streams; the exec time-out replaces the 600 s terminal deadline.
  void SetLogTimeoutForTesting(std::chrono::milliseconds timeout);
  void SetExecTimeoutForTesting(std::chrono::milliseconds timeout);
  // The clusters the streams reach and where the server's log lines go. Start sets the
  // registry and the shared logger; tests may serve through fakes. Call before serving.
  void UseBackend(std::shared_ptr<StreamBackend> backend, LogSink sink);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The process-wide instance (same as httpsrvService::Httpsrv()).
httpsrvService& Httpsrv();

}  // namespace tavrin::services

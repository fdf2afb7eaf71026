/*
 * Serves a browser-mode app through the shared HTTP server. Run builds the page once with the
 * bridge shim inlined, installs Handle as the server's fallback, prints the address with the
 * token, then blocks until Stop. Handle routes by path: paths under the bridge prefix are POST
 * calls that run on the worker pool and are answered as JSON, and every other path is a GET for
 * the prepared index or an asset. Run sets options_ and index_ before the server starts, and
 * Handle reads them without a lock. Stop and Run share lock_, stopped_ and stopped_cv_.
 */
#include "backend/shell/browser_shell.h"

#include <boost/beast/http.hpp>

#include "backend/shell/bridge_script.h"

namespace tavrin::shell {

namespace http = boost::beast::http;
using Request = services::httpsrvService::Request;
using Response = services::httpsrvService::Response;

namespace {

// The shim must run before the page's own scripts: put it first in <head>.
std::string withShim(std::string_view page, const std::string& shim) {
  const std::string tag = "<script>" + shim + "</script>";
  std::string out(page);
  // Finds the first "<head" and inserts after the next '>', so attributes on the tag stay intact;
  // e.g. `<head id="h">` gets the script right after `id="h">`.
  auto head = out.find("<head");
  if (head != std::string::npos) {
    auto close = out.find('>', head);
    if (close != std::string::npos) {
      out.insert(close + 1, tag);
      return out;
    }
  }
  // With no "<head", or no '>' after it, the script goes at the very start of the document.
  out.insert(0, tag);
  return out;
}

}  // namespace

BrowserShell::BrowserShell(services::httpsrvService& server, int port, std::ostream& out)
    : server_(server), requested_port_(port), out_(out), pool_(std::make_shared<WorkerPool>()) {}

BrowserShell::~BrowserShell() { Stop(); }

// Builds a plain-text reply; no-store keeps error texts out of caches. prepare_payload sets
// Content-Length from the body, so it must come after the body is assigned.
Response BrowserShell::text(unsigned version, int status, std::string body) const {
  Response res{static_cast<http::status>(status), version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Status BrowserShell::Run(const ShellOptions& options) {
  options_ = options;
  if (options_.bridge) {
    // The shim is built from the bridge's table and the server token. It is only prepared when a
    // bridge is bound; without one, index_ stays empty.
    std::string shim = BridgeScript::Browser(*options_.bridge, server_.Token());
    // Keep a "</script>" in the table's strings from ending the inline script early.
    for (std::size_t at = 0; (at = shim.find("</", at)) != std::string::npos; at += 3) shim.replace(at, 2, "<\\/");
    // The asset at "/" is the page; with no asset table or no such asset, a bare HTML document
    // with an empty head takes its place so the shim still has a page to run in.
    std::optional<Asset> page = options_.assets ? options_.assets->Find("/") : std::nullopt;
    index_ = withShim(page ? page->data : std::string_view("<!doctype html><html><head></head><body></body></html>"),
                      shim);
  }
  // The hand-over completes before the server takes its first request.
  if (options_.on_startup) options_.on_startup(AppContext{});
  // Every request the server does not route itself comes here; the lambda captures this, so the
  // shell must outlive the server's use of the fallback.
  server_.SetFallback([this](Request req, services::httpsrvService::Reply reply) {
    Handle(std::move(req), std::move(reply));
  });
  server_.startHTTPServer(requested_port_);
  // BoundPort reports the port actually bound; 0 means listening failed, and Run then returns at
  // once without waiting for Stop.
  port_ = server_.BoundPort();
  if (port_ == 0) {
    return Status::Fail("browser mode: cannot listen on 127.0.0.1:" + std::to_string(requested_port_));
  }
  // Printed as one flushed line, so a process reading the output can take the address as soon as
  // the server listens.
  out_ << "http://127.0.0.1:" << port_ << "/?token=" << server_.Token() << std::endl;
  std::unique_lock l(lock_);
  // Blocks until Stop sets stopped_; the predicate also covers a Stop that came before the wait
  // and spurious wakeups.
  stopped_cv_.wait(l, [&] { return stopped_; });
  return Status::Ok();
}

// Can be called from any thread and more than once; the destructor calls it too, which releases a
// Run still waiting.
void BrowserShell::Stop() {
  std::lock_guard l(lock_);
  stopped_ = true;
  stopped_cv_.notify_all();
}

void BrowserShell::Handle(Request req, services::httpsrvService::Reply reply) {
  const unsigned version = req.version();
  std::string_view target = req.target();
  // The query is cut off before routing, so "/?token=abc" routes as "/".
  std::string_view path = target.substr(0, target.find('?'));
  const std::string_view prefix = BridgeScript::kHttpPrefix;

  if (path.substr(0, prefix.size()) == prefix) {
    if (req.method() != http::verb::post) {
      reply(text(version, 405, "POST only"));
      return;
    }
    // With a prefix of "/bridge/", "/bridge/files/list" gives rest "files/list", service "files",
    // method "list"; a rest without a slash gets 404.
    std::string_view rest = path.substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || !options_.bridge) {
      reply(text(version, 404, "no such bridge method"));
      return;
    }
    std::string service(rest.substr(0, slash));
    // The method takes everything after the first slash, so further slashes stay in the method
    // name.
    std::string method(rest.substr(slash + 1));
    auto bridge = options_.bridge;
    // Each call on a thread of its own: calls overlap and may take long.
    pool_->Post([bridge, service = std::move(service), method = std::move(method), body = std::move(req.body()),
                 reply = std::move(reply), version, this]() mutable {
      // An empty body is passed as "[]", a call with no arguments.
      BridgeAnswer a = bridge->Call(service, method, body.empty() ? std::string_view("[]") : std::string_view(body));
      // A failed call answers 400 with the bridge's error text as plain text, not JSON.
      if (!a.ok) {
        reply(text(version, 400, std::move(a.body)));
        return;
      }
      Response res{http::status::ok, version};
      res.set(http::field::content_type, "application/json");
      res.set(http::field::cache_control, "no-store");
      res.body() = std::move(a.body);
      res.prepare_payload();
      reply(std::move(res));
    });
    return;
  }

  if (req.method() != http::verb::get) {
    reply(text(version, 405, "GET only"));
    return;
  }
  // Both "/" and "/index.html" get index_, never the raw asset, so the served page carries
  // whatever Run prepared.
  const bool is_index = path == "/" || path == "/index.html";
  std::optional<Asset> asset;
  // Other paths are looked up in the asset table; without a table, every such path is a 404.
  if (!is_index && options_.assets) asset = options_.assets->Find(path);
  if (!is_index && !asset) {
    reply(text(version, 404, "not found"));
    return;
  }
  Response res{http::status::ok, version};
  // nosniff keeps browsers to the declared content type.
  res.set("X-Content-Type-Options", "nosniff");
  if (is_index) {
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    // The token sits in the page's address: keep it out of Referer headers.
    res.set("Referrer-Policy", "no-referrer");
    // The page's files load without the token in their address.
    res.set(http::field::set_cookie, std::string(services::httpsrvService::kTokenCookie) + "=" + server_.Token() +
                                         "; Path=/; HttpOnly; SameSite=Strict");
    res.body() = index_;
  } else {
    // Asset responses get no cache-control header, unlike the index and the plain-text replies.
    res.set(http::field::content_type, std::string(asset->mime));
    res.body() = std::string(asset->data);
  }
  res.prepare_payload();
  reply(std::move(res));
}

}  // namespace tavrin::shell

#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/kube/authenticator.h"
#include "backend/kube/byte_sink.h"
#include "backend/kube/connection.h"
#include "backend/kube/kube_error.h"
#include "backend/kube/rest_config.h"

namespace tavrin::kube {

using Clock = std::chrono::steady_clock;

struct HttpAnswer {
  int status = 0;
  std::string body;  // decompressed; capacity >= size + 64
};

// HTTPS to one API server: its own io_context threads, a pool of keep-alive
// connections, TLS set-up, proxy tunnelling, gzip, and a blocking face for callers on
// other threads. Deadlines are absolute and cover connecting, sending and reading.
class Transport : public std::enable_shared_from_this<Transport> {
 public:
  static Result<std::shared_ptr<Transport>> Create(const RestConfig& config);
  ~Transport();

  // A whole request: the answer's status and body, or a transport error. Retries once on
  // a fresh connection when a pooled one turns out to have been closed by the server.
  Result<HttpAnswer> Do(boost::beast::http::verb method, const std::string& target, std::string_view body,
                        const RequestAuth& auth, Clock::time_point deadline, bool gzip);

  // Sends a GET and reads the answer's header; the body is left on the connection for
  // the caller to read (log streams). A non-2xx answer is read whole and returned as error.
  Result<std::shared_ptr<Connection>> OpenStream(const std::string& target, const RequestAuth& auth,
                                                 Clock::time_point deadline);

  // A fresh connection, connected and TLS-established, that never returns to the pool.
  Result<std::shared_ptr<Connection>> Dial(const RequestAuth& auth, Clock::time_point deadline,
                                           const std::string& url_for_errors);

  std::string Url(const std::string& target) const { return base_url_ + target; }
  const std::string& prefix() const { return prefix_; }
  const std::string& host_header() const { return host_header_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

  // Runs a coroutine on a connection's strand and blocks the calling thread until it ends.
  template <class T, class F>
  T RunOn(Connection::Strand strand, F&& f) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(strand, std::forward<F>(f), [promise](std::exception_ptr e, T r) {
      if (e) {
        promise->set_value(T(MakeError("internal error in the Kubernetes client")));
      } else {
        promise->set_value(std::move(r));
      }
    });
    return future.get();
  }

  // Read errors on a body, worded like Go's transport.
  Error BodyError(const std::string& method, const std::string& url, boost::system::error_code ec) const;

  // Reads what is left of the current answer's body into `sink`, inflating if gzip.
  boost::asio::awaitable<Result<void>> ReadBody(Connection& c, ByteSink& sink, const std::string& method,
                                                const std::string& url);

 private:
  Transport() = default;

  std::shared_ptr<boost::asio::ssl::context> tlsFor(const RequestAuth& auth, Error& err);
  std::shared_ptr<Connection> takeIdle(const std::shared_ptr<boost::asio::ssl::context>& tls);
  void putIdle(std::shared_ptr<Connection> c);

  boost::asio::awaitable<Result<void>> connect(Connection& c, Clock::time_point deadline, std::string method,
                                               std::string url);
  boost::asio::awaitable<Result<int>> sendAndReadHeader(Connection& c, boost::beast::http::verb method,
                                                        const std::string& target, std::string_view body,
                                                        const RequestAuth& auth, Clock::time_point deadline,
                                                        bool gzip, bool& retryable);

  std::string scheme_, host_, port_, prefix_, base_url_, host_header_;
  std::string tls_server_name_;
  bool insecure_ = false;
  std::string proxy_host_, proxy_port_, proxy_auth_;
  std::chrono::milliseconds timeout_{0};
  RestConfig tls_config_;  // CA and client certificate material for building TLS contexts

  // Two single-threaded io_contexts, connections dealt out in turn: a connection's work stays
  // on one thread (a log read per TLS record would otherwise wake the other thread every time),
  // and a long list read on one thread leaves the other free for the streams.
  static constexpr int kIoThreads = 2;
  boost::asio::io_context::executor_type nextExecutor();
  std::vector<std::unique_ptr<boost::asio::io_context>> iocs_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::atomic<unsigned> next_ioc_{0};

  std::mutex mu_;
  std::shared_ptr<boost::asio::ssl::context> base_tls_;
  std::shared_ptr<const ExecCredential> exec_tls_for_;
  std::shared_ptr<boost::asio::ssl::context> exec_tls_;
  std::vector<std::shared_ptr<Connection>> idle_;
};

}  // namespace tavrin::kube

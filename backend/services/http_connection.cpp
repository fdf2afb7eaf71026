/*
 * Drives one HTTP/1 connection on its strand through a cycle of read, route and write. doRead
 * parses a single request, and onRead either hands it to the router or answers a malformed one
 * with a 400. Respond, or that 400 path, writes a response whose completion in onWrite either
 * shuts down the send side or starts the next read. Every handler captures shared_from_this, so
 * the object lives while any of its operations is pending.
 */
#include "backend/services/http_connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace tavrin::services {
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

HttpConnection::HttpConnection(net::ip::tcp::socket socket, Router router)
    : stream_(std::move(socket)), router_(std::move(router)) {}

void HttpConnection::Start() {
  // The socket's executor is the strand given at accept, so the first read already runs there.
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->doRead(); });
}

void HttpConnection::doRead() {
  // A parser takes one message, so each read starts from a fresh one; a body over 16 MiB (16 *
  // 1024 * 1024 bytes) fails the read and takes the 400 path.
  parser_.emplace();
  parser_->body_limit(16 * 1024 * 1024);
  // An idle keep-alive connection waits without a deadline until the peer closes it or the socket
  // fails.
  stream_.expires_never();
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->onRead(ec, n);
  });
}

void HttpConnection::onRead(beast::error_code ec, std::size_t) {
  if (ec) {
    // The peer closed cleanly between requests, so only the send side is shut down and nothing
    // more is read.
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    } else if (ec != net::error::operation_aborted) {
      // A malformed request gets a plain 400, as HTTP servers do, then the connection ends.
      auto res = std::make_shared<Response>(http::status::bad_request, 11);
      res->set(http::field::content_type, "text/plain; charset=utf-8");
      res->set(http::field::connection, "close");
      res->body() = "400 Bad Request";
      res->prepare_payload();
      // res_ keeps the response alive for async_write, which only holds a reference to it.
      res_ = res;
      http::async_write(stream_, *res_, [self = shared_from_this()](beast::error_code e, std::size_t n) {
        self->onWrite(true, e, n);
      });
    }
    return;
  }
  router_(shared_from_this(), parser_->release());
}

void HttpConnection::Respond(Response res) {
  // Respond may be called from any thread; the write starts on the stream's executor, so it is
  // serialized with this connection's reads.
  auto holder = std::make_shared<Response>(std::move(res));
  net::dispatch(stream_.get_executor(), [self = shared_from_this(), holder] {
    holder->prepare_payload();
    self->res_ = holder;
    // need_eof is true for "Connection: close" or an HTTP/1.0 request without keep-alive; onWrite
    // then shuts down instead of reading again.
    bool close = holder->need_eof();
    http::async_write(self->stream_, *self->res_, [self, close](beast::error_code e, std::size_t n) {
      self->onWrite(close, e, n);
    });
  });
}

void HttpConnection::onWrite(bool close, beast::error_code ec, std::size_t) {
  res_.reset();
  // On a write error no read follows, so the connection ends once the pending handlers release it.
  if (ec) return;
  if (close) {
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    return;
  }
  doRead();
}

// After this, stream_ is moved-from and this object must not read or write again.
beast::tcp_stream HttpConnection::TakeStream() { return std::move(stream_); }

}  // namespace tavrin::services

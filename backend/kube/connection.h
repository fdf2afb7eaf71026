#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <memory>
#include <optional>

namespace tavrin::kube {

// One TLS connection to the API server (possibly through an HTTP CONNECT proxy).
// Every operation on it runs on its strand; only one request uses it at a time.
class Connection {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
  using Parser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

  Connection(Strand strand, std::shared_ptr<boost::asio::ssl::context> tls)
      : strand_(strand), tls_(std::move(tls)), stream_(strand, *tls_) {}

  Strand strand_;
  std::shared_ptr<boost::asio::ssl::context> tls_;  // declared before stream_: it must outlive it
  Stream stream_;
  boost::beast::flat_buffer buffer_;  // bytes read past one answer stay for the next
  std::optional<Parser> parser_;
  bool connected_ = false;
  bool reused_ = false;
};

}  // namespace tavrin::kube

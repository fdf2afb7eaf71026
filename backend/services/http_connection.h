#pragma once
// One accepted TCP connection of the streaming server before (or instead of) a WebSocket
// upgrade: reads requests one at a time on its strand and hands each to the router.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin::services {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  // Runs on the strand. It answers with Respond, or takes the stream with TakeStream.
  using Router = std::function<void(std::shared_ptr<HttpConnection>, Request)>;

  HttpConnection(boost::asio::ip::tcp::socket socket, Router router);

  void Start();
  // Thread-safe. Writes the answer, then reads the next request unless the connection ends.
  void Respond(Response res);
  // On the strand, from the router: the TCP stream for the upgrade; this object is done.
  boost::beast::tcp_stream TakeStream();

 private:
  void doRead();
  void onRead(boost::beast::error_code ec, std::size_t n);
  void onWrite(bool close, boost::beast::error_code ec, std::size_t n);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<Response> res_;
  Router router_;
};

}  // namespace tavrin::services

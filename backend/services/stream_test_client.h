#pragma once
// Test client for the streaming server: plain HTTP requests and a real WebSocket client,
// each operation bounded by a time-out so a fault fails the test instead of hanging it.

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::services::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

// One request with the given method; Host defaults to 127.0.0.1:port.
HttpAnswer HttpRequest(int port, const std::string& target, const Headers& headers = {},
                       const std::string& method = "GET");

class WsClient {
 public:
  struct Message {
    bool ok = false;
    bool binary = false;
    std::string data;
    std::string error;  // why the read ended, when !ok
    bool timed_out = false;
  };

  WsClient();
  ~WsClient();

  // Handshake; false when refused, with the answer's status and body in refusal().
  bool Connect(int port, const std::string& target, const Headers& headers = {});
  const HttpAnswer& refusal() const { return refusal_; }

  Message Read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until a message contains needle (collecting all of them); false on end or time-out.
  bool ReadUntil(const std::string& needle, std::string* all = nullptr,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool SendText(const std::string& s);
  bool SendBinary(const std::string& s);
  // The peer leaving: a close frame (without waiting for the answer) or a dropped socket.
  void SendCloseFrame();
  void Drop();

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buf_;
  HttpAnswer refusal_;
};

}  // namespace tavrin::services::testing

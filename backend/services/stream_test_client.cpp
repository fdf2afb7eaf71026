/*
 * Blocking client helpers for the streaming server's tests. HttpRequest sends one HTTP request on
 * a private io_context, and WsClient holds one WebSocket that can connect, read with time-outs,
 * send and close. Each blocking call starts one asynchronous operation and drives the io_context
 * through runUntil. When the time-out passes, runUntil closes the socket so the pending operation
 * ends with an error instead of hanging. Failures come back as an empty answer, false, or a
 * Message with error set.
 */
#include "backend/services/stream_test_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <functional>

namespace tavrin::services::testing {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Runs the io_context until done is set or the time-out passes; on time-out closes sock.
template <class Socket>
bool runUntil(net::io_context& ioc, bool& done, Socket& sock, std::chrono::milliseconds timeout) {
  // restart is needed because an earlier run returned after running out of work.
  ioc.restart();
  net::steady_timer timer(ioc, timeout);
  bool fired = false;
  timer.async_wait([&](beast::error_code ec) {
    if (ec) return;
    fired = true;
    beast::error_code ignored;
    sock.close(ignored);
  });
  // Handlers run one at a time, and the loop stops as soon as the operation reports done, even
  // with other work left.
  while (!done && ioc.run_one() > 0) {
  }
  // Cancelling the timer and running to completion retires its handler and anything the close
  // aborted, so no handler that captured locals by reference runs after this frame.
  timer.cancel();
  ioc.run();
  // Success unless the timer fired before the operation finished.
  return !fired || done;
}

}  // namespace

HttpAnswer HttpRequest(int port, const std::string& target, const Headers& headers, const std::string& method) {
  net::io_context ioc;
  tcp::socket sock(ioc);
  beast::error_code ec;
  sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  // A failed connect or write returns a default HttpAnswer.
  if (ec) return {};
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  bool host_set = false;
  for (const auto& [k, v] : headers) {
    req.set(k, v);
    if (beast::iequals(k, "Host")) host_set = true;
  }
  // Host defaults to the address dialled unless the caller set one, matched case-insensitively.
  if (!host_set) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.prepare_payload();
  http::write(sock, req, ec);
  if (ec) return {};
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  bool done = false;
  // The response is read asynchronously so that runUntil's 10-second limit applies.
  http::async_read(sock, buf, res, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  runUntil(ioc, done, sock, std::chrono::seconds(10));
  if (ec) return {};
  return HttpAnswer{static_cast<int>(res.result_int()), res.body()};
}

WsClient::WsClient() : ws_(ioc_) {}

WsClient::~WsClient() { Drop(); }

bool WsClient::Connect(int port, const std::string& target, const Headers& headers) {
  beast::error_code ec;
  auto& sock = beast::get_lowest_layer(ws_).socket();
  sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) return false;
  ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  // No size limit on incoming messages, as on the server side.
  ws_.read_message_max(0);
  websocket::response_type res;
  bool done = false;
  std::string host = "127.0.0.1:" + std::to_string(port);
  for (const auto& [k, v] : headers) {
    // A Host header from the caller also becomes the handshake's host argument, so the two agree.
    if (beast::iequals(k, "Host")) host = v;
  }
  ws_.async_handshake(res, host, target, [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  runUntil(ioc_, done, sock, std::chrono::seconds(10));
  if (ec) {
    // When the server refuses the upgrade, its HTTP status and body are kept for the test.
    refusal_ = HttpAnswer{static_cast<int>(res.result_int()), res.body()};
    return false;
  }
  return true;
}

WsClient::Message WsClient::Read(std::chrono::milliseconds timeout) {
  Message m;
  beast::error_code ec;
  bool done = false;
  buf_.clear();
  ws_.async_read(buf_, [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  auto& sock = beast::get_lowest_layer(ws_).socket();
  // A read that timed out has closed the socket, so the client cannot be used after it.
  if (!runUntil(ioc_, done, sock, timeout)) {
    m.timed_out = true;
    m.error = "time-out";
    return m;
  }
  if (ec) {
    m.error = ec.message();
    return m;
  }
  m.ok = true;
  m.binary = ws_.got_binary();
  m.data = beast::buffers_to_string(buf_.data());
  return m;
}

bool WsClient::ReadUntil(const std::string& needle, std::string* all, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // One deadline covers all reads, so the whole call ends after timeout rather than per message.
    if (left.count() <= 0) return false;
    Message m = Read(left);
    if (!m.ok) return false;
    // Every message read is collected, including the one that holds needle; a needle split across
    // two messages is not found.
    if (all) all->append(m.data);
    if (m.data.find(needle) != std::string::npos) return true;
  }
}

bool WsClient::SendText(const std::string& s) {
  beast::error_code ec;
  // Sets the message type that the next write uses.
  ws_.text(true);
  ws_.write(net::buffer(s), ec);
  return !ec;
}

bool WsClient::SendBinary(const std::string& s) {
  beast::error_code ec;
  ws_.binary(true);
  ws_.write(net::buffer(s), ec);
  return !ec;
}

void WsClient::SendCloseFrame() {
  // The frame as a browser sends it, written straight to the socket so the test does not
  // wait for the server's answer: FIN+close opcode, masked, code 1000.
  const unsigned char frame[] = {0x88, 0x82, 0x01, 0x02, 0x03, 0x04, 0x03 ^ 0x01, 0xE8 ^ 0x02};
  auto& sock = beast::get_lowest_layer(ws_).socket();
  beast::error_code ec;
  net::write(sock, net::buffer(frame, sizeof frame), ec);
  // Then, as a browser does, wait for the server's answer (or the end) and drop the socket.
  char sink[4096];
  bool done = false;
  std::function<void()> readMore;
  readMore = [&] {
    // Reads until a failure or until any byte equals 0x88, which is taken as the server's close
    // frame.
    sock.async_read_some(net::buffer(sink), [&](beast::error_code e, std::size_t n) {
      if (e || std::find(sink, sink + n, static_cast<char>(0x88)) != sink + n) {
        done = true;
        return;
      }
      readMore();
    });
  };
  readMore();
  // Waits at most two seconds, then the socket is dropped whether or not an answer came.
  runUntil(ioc_, done, sock, std::chrono::seconds(2));
  Drop();
}

void WsClient::Drop() {
  beast::error_code ec;
  auto& sock = beast::get_lowest_layer(ws_).socket();
  // Drop runs both explicitly and from the destructor; a closed socket is skipped.
  if (sock.is_open()) {
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }
}

}  // namespace tavrin::services::testing

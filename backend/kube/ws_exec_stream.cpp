/*
 * Runs a Kubernetes exec session over a WebSocket on a connection of its own. Open dials through
 * the Transport, upgrades offering the v5 and v4 channel protocols, checks which one the server
 * chose, then lifts the socket's deadline. Every socket operation runs as a coroutine on the
 * connection's strand through RunOn, which blocks the calling thread until it ends. Writes are
 * serialised by a mutex. ReadOutput loops over incoming messages and splits them by their first
 * byte: stdout and stderr payloads go to the caller, and the status message is recorded for
 * Finish. Cancel closes the socket on the strand so that a blocked read returns.
 */
#include "backend/kube/ws_exec_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/kube/api_error.h"
#include "backend/kube/channel_protocol.h"

namespace tavrin::kube {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {
// With this token each awaited operation hands back its error code in a tuple instead of throwing,
// so each co_await below checks ec itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kV5 = "v5.channel.k8s.io";
constexpr const char* kV4 = "v4.channel.k8s.io";

// Only the server's close frame ends a session cleanly. A connection that just goes away
// (EOF, reset, TLS cut short) before any status means the API server or the path to it died
// mid-command; reporting that as a normal exit would tell the user their shell ended.
bool normalEnd(boost::system::error_code ec) { return ec == websocket::error::closed; }
}  // namespace

// ws_ holds a reference to conn_->stream_, so conn_ must be initialised first; the header declares
// conn_ before ws_, which gives that order.
WsExecStream::WsExecStream(std::shared_ptr<Transport> transport, std::shared_ptr<Connection> conn)
    : transport_(std::move(transport)), conn_(std::move(conn)), ws_(conn_->stream_) {}

WsExecStream::~WsExecStream() = default;

Result<std::unique_ptr<ExecStream>> WsExecStream::Open(std::shared_ptr<Transport> transport, const std::string& target,
                                                       const RequestAuth& auth, Clock::time_point connect_deadline) {
  const std::string url = transport->Url(target);
  auto conn = transport->Dial(auth, connect_deadline, url);
  if (!conn) return conn.error();
  std::unique_ptr<WsExecStream> s(new WsExecStream(transport, *conn));
  // Capturing by reference is sound here because RunOn blocks until the coroutine has finished, so
  // s, auth and target outlive it.
  auto r = transport->RunOn<Result<void>>((*conn)->strand_, [&]() -> asio::awaitable<Result<void>> {
    std::string authorization = auth.authorization;
    // The decorator is stored on the stream, so it copies the header value instead of referring to
    // auth.
    s->ws_.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& req) {
      req.set(http::field::user_agent, "tavrin/1.0 (linux/amd64)");
      req.set(http::field::sec_websocket_protocol, std::string(kV5) + ", " + kV4);
      if (!authorization.empty()) req.set(http::field::authorization, authorization);
    }));
    // Caps one incoming message at 64 * 1024 * 1024 = 67108864 bytes; a larger message fails the
    // read.
    s->ws_.read_message_max(64 * 1024 * 1024);
    websocket::response_type res;
    auto [ec] = co_await s->ws_.async_handshake(res, transport->host_header(), target, use_tuple);
    if (ec) {
      // res can hold the server's answer even when the upgrade fails, so a refusal with status 300
      // or above is reported from its body as an API error rather than as a socket error.
      int status = static_cast<int>(res.result_int());
      if (status >= 300) co_return ApiError::FromResponse(status, res.body());
      if (ec == beast::error::timeout) co_return ApiError::Transport("GET", url, "i/o timeout");
      co_return ApiError::Transport("GET", url, "websocket: " + ec.message());
    }
    // An answer without this header yields an empty string, which matches neither name and is
    // refused below.
    s->protocol_ = std::string(res[http::field::sec_websocket_protocol]);
    if (s->protocol_ != kV5 && s->protocol_ != kV4) {
      co_return ApiError::Transport("GET", url,
                                    "websocket: the server agreed on no supported channel protocol (got \"" +
                                        s->protocol_ + "\")");
    }
    // Once open, the session is no longer bound by the connect deadline; from here only Cancel or
    // the server ends a blocked read.
    beast::get_lowest_layer(s->conn_->stream_).expires_never();
    // Channel frames carry arbitrary bytes, so the messages are sent as binary rather than text.
    s->ws_.binary(true);
    co_return Result<void>{};
  });
  if (!r) return r.error();
  return std::unique_ptr<ExecStream>(std::move(s));
}

// The lock is held for the whole blocking write, so a second caller waits rather than starting a
// write while one is in flight. frame stays alive on this stack while RunOn blocks.
Result<void> WsExecStream::send(std::string frame) {
  std::lock_guard lock(write_mu_);
  if (cancelled_) return MakeError("context canceled");
  return transport_->RunOn<Result<void>>(conn_->strand_, [&]() -> asio::awaitable<Result<void>> {
    auto [ec, n] = co_await ws_.async_write(asio::buffer(frame), use_tuple);
    if (ec) co_return MakeError("write: " + ec.message());
    co_return Result<void>{};
  });
}

Result<void> WsExecStream::WriteStdin(std::string_view bytes) {
  return send(ChannelProtocol::Frame(ChannelProtocol::kStdin, bytes));
}

Result<void> WsExecStream::Resize(std::uint16_t width, std::uint16_t height) {
  return send(ChannelProtocol::ResizeFrame(width, height));
}

// Returns true with one stdout or stderr chunk in out, false once the session has ended, or an
// error. Empty messages, empty chunks, status messages and unknown channels do not return; the
// loop reads on.
Result<bool> WsExecStream::ReadOutput(std::string& out) {
  while (true) {
    if (cancelled_) return MakeError("context canceled");
    if (ended_) return Result<bool>(boost::system::in_place_value, false);
    auto r = transport_->RunOn<Result<void>>(conn_->strand_, [&]() -> asio::awaitable<Result<void>> {
      // Clearing first makes the buffer hold exactly one message, whatever the previous call left
      // in it.
      read_buf_.clear();
      auto [ec, n] = co_await ws_.async_read(read_buf_, use_tuple);
      if (ec) {
        Error e = MakeError(ec.message());
        e.reason = normalEnd(ec) ? "End" : "";
        co_return e;
      }
      co_return Result<void>{};
    });
    // Cancel closes the socket, which makes a pending read fail; checking again here reports that
    // failure as a cancellation and not as a read error.
    if (cancelled_) return MakeError("context canceled");
    if (!r) {
      // After this, each further call returns false at once, even when this call reports a read
      // error.
      ended_ = true;
      // The server ends the session by closing the connection after the status; once the
      // status is in, how the connection then goes down no longer matters.
      if (r.error().reason == "End" || status_seen_) return Result<bool>(boost::system::in_place_value, false);
      read_error_ = MakeError("error reading from the exec stream: " + r.error().message);
      return *read_error_;
    }
    auto data = read_buf_.cdata();
    std::string_view msg(static_cast<const char*>(data.data()), data.size());
    if (msg.empty()) continue;
    // The first byte names the channel and the rest is payload; for example, a message starting
    // with the stdout channel byte followed by "ls\n" gives out = "ls\n".
    unsigned char channel = static_cast<unsigned char>(msg[0]);
    msg.remove_prefix(1);
    switch (channel) {
      case ChannelProtocol::kStdout:
      case ChannelProtocol::kStderr:
        if (msg.empty()) continue;
        out.assign(msg);
        return Result<bool>(boost::system::in_place_value, true);
      case ChannelProtocol::kStatus: {
        // A status that ParseStatus rejects is kept for Finish, and the loop keeps reading until
        // the server closes.
        auto st = ChannelProtocol::ParseStatus(msg);
        status_seen_ = true;
        if (!st) status_error_ = st.error();
        continue;
      }
      default:
        continue;
    }
  }
}

// A failed command status takes precedence over a read error.
Result<void> WsExecStream::Finish() {
  if (status_error_) return *status_error_;
  if (read_error_) return *read_error_;
  return {};
}

// Socket operations belong on the strand, so the close is posted there; the lambda's copy of conn_
// keeps the connection alive until the handler has run.
void WsExecStream::Cancel() {
  cancelled_ = true;
  asio::post(conn_->strand_, [c = conn_] {
    boost::system::error_code ignored;
    beast::get_lowest_layer(c->stream_).socket().close(ignored);
  });
}

}  // namespace tavrin::kube

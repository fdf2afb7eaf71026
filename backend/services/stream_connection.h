#pragma once
// One upgraded WebSocket of the streaming server. Everything on the socket runs on the
// connection's strand; the blocking stream threads talk to it through Send / Receive,
// which are thread-safe. Whatever messages wait in the write queue go out together, framed
// here and written in one system call through the layer below the WebSocket. The connection
// ends by dropping TCP, never with a close frame of its own.

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backend/kube/kube_error.h"
#include "backend/services/coalescing_stream.h"

namespace tavrin::services {

class StreamConnection : public std::enable_shared_from_this<StreamConnection> {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  struct Message {
    std::string data;
    bool binary = false;
    bool framed = false;  // data is whole frames already (SendFrames)
  };

  explicit StreamConnection(boost::beast::tcp_stream stream);
  ~StreamConnection();

  // Completes the handshake for req (call on the strand). write_buffer: 0 keeps the layer's
  // default. done runs on the strand.
  void Accept(Request req, std::size_t write_buffer, std::function<void(boost::beast::error_code)> done);

  // Queues one message. Waits while too much is queued (a slow peer slows its producer).
  // Fails once a write failed or the connection is closed; text is made valid UTF-8 first.
  kube::Result<void> Send(std::string message, bool binary);
  kube::Result<void> SendText(std::string message) { return Send(std::move(message), false); }
  // Adds text as one unfragmented server frame to frames; text must be valid UTF-8 already
  // (RepairUtf8). Lets a producer frame a burst of lines on its own thread, without a string
  // or a queue entry per line.
  static void AppendTextFrame(std::string& frames, std::string_view text);
  // Queues frames made with AppendTextFrame, each its own message.
  kube::Result<void> SendFrames(std::string frames);

  // Blocks for the next incoming message; fails when the peer closed or the connection is gone.
  // Only one thread may receive.
  kube::Result<Message> Receive();

  // Reads and throws away incoming messages until a read fails, then calls on_end once.
  void Watch(std::function<void()> on_end);

  // Drops the TCP connection after everything queued so far went out.
  void Close();
  // Drops the TCP connection now; what is queued is discarded.
  void Abort();
  // True once the peer's side failed a read or the connection was dropped.
  bool PeerGone() const;

 private:
  kube::Result<void> enqueue(std::unique_lock<std::mutex>& g, Message message);
  void doWrite();
  void onWrite(boost::beast::error_code ec, std::size_t bytes);
  void doClose();
  void doWatch();
  void doReceive();

  boost::beast::websocket::stream<CoalescingStream> ws_;
  boost::asio::any_io_executor strand_;

  mutable std::mutex lock_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  int producers_waiting_ = 0;  // a deployment's log has one producer per container
  bool close_requested_ = false;
  bool closed_ = false;
  bool peer_gone_ = false;
  std::string write_error_;
  std::deque<Message> batch_;  // on the strand: the messages being written

  // Receive's hand-over from the strand.
  boost::beast::flat_buffer read_buf_;
  std::optional<kube::Result<Message>> received_;

  std::function<void()> on_watch_end_;
  boost::beast::flat_buffer watch_buf_;
};

}  // namespace tavrin::services

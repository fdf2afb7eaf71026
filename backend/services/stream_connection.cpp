/*
 * Carries outgoing messages from blocking producer threads to one WebSocket. Send and SendFrames
 * queue under lock_, and the producer that finds no write running posts doWrite to the strand.
 * doWrite swaps the queue into batch_, frames each unframed message itself and hands all the bytes
 * to the coalescing layer for one flush. onWrite subtracts what went out, wakes producers held
 * back by the byte limit and loops into doWrite until the queue is empty. Close sets a request
 * that doWrite honours after the last flush; Abort and failed writes go to doClose, which drops
 * TCP, while Receive and Watch read on the strand and report through received_, peer_gone_ and
 * cv_.
 */
#include "backend/services/stream_connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "backend/services/log_text.h"

namespace tavrin::services {
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {
// Beyond this much waiting output a producer waits for the peer to catch up.
constexpr std::size_t kMaxQueuedBytes = 1 << 20;
// A waiting producer resumes once the queue has drained to here: waking it for every few
// bytes that leave would cost a thread switch per write.
constexpr std::size_t kResumeQueuedBytes = kMaxQueuedBytes / 2;

// One unfragmented, unmasked frame as a server sends it (RFC 6455, 5.2).
void appendFrame(std::string& out, bool binary, std::string_view payload) {
  // FIN bit set with opcode 2 (binary) or 1 (text); the mask bit in the next byte stays clear
  // because servers send unmasked frames.
  out.push_back(static_cast<char>(binary ? 0x82 : 0x81));
  const std::uint64_t n = payload.size();
  // Length encoding: up to 125 fits in the second byte, so 125 gives 0x81 0x7D. From 126 to 65535
  // a 126 marker is followed by a 16-bit big-endian length, so 126 gives 0x7E 0x00 0x7E. Anything
  // longer uses a 127 marker and a 64-bit length.
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    // Eight bytes, most significant first: a length of 70000 yields 00 00 00 00 00 01 11 70.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out.append(payload);
}
}  // namespace

StreamConnection::StreamConnection(beast::tcp_stream stream)
    : ws_(std::move(stream)), strand_(ws_.get_executor()) {}

StreamConnection::~StreamConnection() {
  beast::error_code ec;
  // Closing here also covers connections that never reached doClose; the error is ignored because
  // the object is going away.
  beast::get_lowest_layer(ws_).socket().close(ec);
}

void StreamConnection::Accept(Request req, std::size_t write_buffer,
                              std::function<void(beast::error_code)> done) {
  // No transport deadlines apply: the tcp_stream never expires and the handshake, idle and
  // keep-alive timers are off, so an idle stream stays open until Close, Abort or a failed read
  // ends it.
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout t{};
  t.handshake_timeout = websocket::stream_base::none();
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws_.set_option(t);
  // 0 lifts the limit on incoming message size; with auto-fragmentation off, Beast writes each of
  // its own messages as a single frame, like the hand-made ones.
  ws_.read_message_max(0);
  ws_.auto_fragment(false);
  if (write_buffer > 0) ws_.write_buffer_bytes(write_buffer);
  auto self = shared_from_this();
  ws_.next_layer().Anchor(self);
  // The request goes on the heap and is captured by the handler because async_accept uses it after
  // Accept returns; self is captured so the connection outlives the handshake.
  auto holder = std::make_shared<Request>(std::move(req));
  ws_.async_accept(*holder, [self, holder, done = std::move(done)](beast::error_code ec) { done(ec); });
}

kube::Result<void> StreamConnection::Send(std::string message, bool binary) {
  // Text is repaired before the lock is taken, so this work does not hold up other producers or
  // the strand.
  if (!binary) RepairUtf8(message);
  std::unique_lock<std::mutex> g(lock_);
  return enqueue(g, Message{std::move(message), binary});
}

void StreamConnection::AppendTextFrame(std::string& frames, std::string_view text) {
  appendFrame(frames, false, text);
}

kube::Result<void> StreamConnection::SendFrames(std::string frames) {
  if (frames.empty()) return {};
  std::unique_lock<std::mutex> g(lock_);
  // framed tells doWrite to append the bytes unchanged instead of wrapping them in another frame;
  // the binary flag is not read for framed data.
  return enqueue(g, Message{std::move(frames), false, true});
}

kube::Result<void> StreamConnection::enqueue(std::unique_lock<std::mutex>& g, Message message) {
  // The limit is checked before the message is added, so the queue can overshoot 1 MiB by one
  // message. A blocked producer resumes at 512 KiB, or when the connection closes or a write
  // fails.
  if (queued_bytes_ >= kMaxQueuedBytes) {
    ++producers_waiting_;
    cv_.wait(g, [&] { return queued_bytes_ <= kResumeQueuedBytes || closed_ || !write_error_.empty(); });
    --producers_waiting_;
  }
  // A write error is reported ahead of the closed state, so a producer learns why sending stopped.
  if (!write_error_.empty()) return kube::MakeError(write_error_);
  if (closed_ || close_requested_) return kube::MakeError("use of closed network connection");
  queued_bytes_ += message.data.size();
  queue_.push_back(std::move(message));
  // writing_ means a doWrite/onWrite chain is pending on the strand; only the producer that sets
  // it posts, so at most one chain runs.
  if (!writing_) {
    writing_ = true;
    net::post(strand_, [self = shared_from_this()] { self->doWrite(); });
  }
  return {};
}

void StreamConnection::doWrite() {
  bool close_now = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (closed_) {
      writing_ = false;
      return;
    }
    // An empty queue ends the chain unless Close asked for an end, in which case a final flush
    // comes before doClose.
    if (queue_.empty()) {
      writing_ = false;
      if (!close_requested_) return;
      close_now = true;
    } else {
      // The swap hands the whole queue to the strand at once; producers keep appending to the
      // emptied queue_ while the batch is written outside the lock.
      batch_.swap(queue_);
    }
  }
  auto self = shared_from_this();
  if (close_now) {
    // The flush pushes out what the layer below still holds before the socket is shut; its error
    // is ignored because the connection ends either way.
    ws_.next_layer().async_flush([self](beast::error_code) { self->doClose(); });
    return;
  }
  std::size_t bytes = 0;
  std::string frames;
  for (auto& m : batch_) {
    bytes += m.data.size();  // before the move below
    // The first framed message becomes the buffer itself, later framed data is appended, and plain
    // messages get a header. A batch of a framed burst followed by text "x" becomes the burst
    // followed by 81 01 78.
    if (m.framed && frames.empty()) {
      frames = std::move(m.data);  // a burst of log lines usually comes alone: no copy
    } else if (m.framed) {
      frames += m.data;
    } else {
      appendFrame(frames, m.binary, m.data);
    }
  }
  batch_.clear();
  // The whole batch leaves in one flush; bytes counts payloads without frame headers, matching
  // what enqueue added to queued_bytes_.
  ws_.next_layer().Append(std::move(frames));
  ws_.next_layer().async_flush([self, bytes](beast::error_code ec) { self->onWrite(ec, bytes); });
}

void StreamConnection::onWrite(beast::error_code ec, std::size_t bytes) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Clamped at zero because doClose or Abort may have reset the counter while this flush was in
    // flight.
    queued_bytes_ = queued_bytes_ >= bytes ? queued_bytes_ - bytes : 0;
    if (ec && write_error_.empty()) write_error_ = ec.message();
    // Waiters are woken on an error so they can fail, or once the queue has drained to 512 KiB; no
    // notify is sent when nobody waits.
    wake = ec || (producers_waiting_ > 0 && queued_bytes_ <= kResumeQueuedBytes);
  }
  if (wake) cv_.notify_all();
  // On failure the chain ends and the socket is dropped; write_error_ keeps the first error so
  // later sends fail with it.
  if (ec) {
    {
      std::lock_guard<std::mutex> g(lock_);
      writing_ = false;
    }
    doClose();
    return;
  }
  doWrite();
}

void StreamConnection::doClose() {
  beast::error_code ec;
  auto& sock = beast::get_lowest_layer(ws_).socket();
  // doClose can be reached from Abort, a failed write and the Close path, so the socket may
  // already be closed.
  if (sock.is_open()) {
    sock.shutdown(net::ip::tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
  }
  cv_.notify_all();
}

void StreamConnection::Close() {
  bool close_now = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Repeated calls, and calls after the connection ended, do nothing.
    if (close_requested_ || closed_) return;
    close_requested_ = true;
    // While a chain is running, doWrite sees close_requested_ once the queue has emptied;
    // otherwise a chain is started here with nothing queued.
    if (!writing_) {
      writing_ = true;  // doWrite finds the queue empty and closes
      close_now = true;
    }
  }
  if (close_now) net::post(strand_, [self = shared_from_this()] { self->doWrite(); });
}

void StreamConnection::Abort() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // The state is marked gone under the lock first, so blocked producers and a waiting Receive
    // return at once; the socket is closed later on the strand, where all socket work runs.
    closed_ = true;
    peer_gone_ = true;
    queue_.clear();
    queued_bytes_ = 0;
  }
  cv_.notify_all();
  net::post(strand_, [self = shared_from_this()] { self->doClose(); });
}

bool StreamConnection::PeerGone() const {
  std::lock_guard<std::mutex> g(lock_);
  // Also true after a local close, so stream loops stop in either case.
  return peer_gone_ || closed_;
}

void StreamConnection::Watch(std::function<void()> on_end) {
  // on_watch_end_ is set on the strand, where the read handler that consumes it runs; dispatch
  // runs the handler inline when the caller is already on the strand.
  net::dispatch(strand_, [self = shared_from_this(), on_end = std::move(on_end)]() mutable {
    self->on_watch_end_ = std::move(on_end);
    self->doWatch();
  });
}

void StreamConnection::doWatch() {
  // Each completed message is discarded and another read started; reading keeps Beast answering
  // pings, and the first failure ends the loop, so on_end runs once.
  ws_.async_read(watch_buf_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    if (ec) {
      {
        std::lock_guard<std::mutex> g(self->lock_);
        self->peer_gone_ = true;
      }
      self->cv_.notify_all();
      if (auto f = std::move(self->on_watch_end_)) f();
      return;
    }
    self->watch_buf_.consume(n);
    self->doWatch();
  });
}

kube::Result<StreamConnection::Message> StreamConnection::Receive() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (closed_ || peer_gone_) return kube::MakeError("use of closed network connection");
    // An old result is cleared before the read starts, so the wait below sees only this call's
    // answer.
    received_.reset();
  }
  net::post(strand_, [self = shared_from_this()] { self->doReceive(); });
  std::unique_lock<std::mutex> g(lock_);
  // A read error arrives as an error result in received_, not through closed_; closed_ covers
  // Abort and doClose while the read is pending.
  cv_.wait(g, [&] { return received_.has_value() || closed_; });
  if (!received_) return kube::MakeError("use of closed network connection");
  auto r = std::move(*received_);
  received_.reset();
  return r;
}

void StreamConnection::doReceive() {
  ws_.async_read(read_buf_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    {
      std::lock_guard<std::mutex> g(self->lock_);
      if (ec) {
        self->peer_gone_ = true;
        self->received_ = kube::Result<Message>(kube::MakeError(ec.message()));
      } else {
        Message m;
        m.binary = self->ws_.got_binary();
        // The data is copied out and the buffer emptied under the lock, so the next Receive starts
        // with an empty read_buf_.
        m.data = beast::buffers_to_string(self->read_buf_.data());
        self->received_ = kube::Result<Message>(std::move(m));
      }
      self->read_buf_.consume(self->read_buf_.size());
    }
    self->cv_.notify_all();
  });
}

}  // namespace tavrin::services

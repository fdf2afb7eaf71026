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
}  // namespace

StreamConnection::StreamConnection(beast::tcp_stream stream)
    : ws_(std::move(stream)), strand_(ws_.get_executor()) {}

StreamConnection::~StreamConnection() {
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().close(ec);
}

void StreamConnection::Accept(Request req, std::size_t write_buffer,
                              std::function<void(beast::error_code)> done) {
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout t{};
  t.handshake_timeout = websocket::stream_base::none();
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws_.set_option(t);
  ws_.read_message_max(0);
  ws_.auto_fragment(false);
  if (write_buffer > 0) ws_.write_buffer_bytes(write_buffer);
  auto self = shared_from_this();
  auto holder = std::make_shared<Request>(std::move(req));
  ws_.async_accept(*holder, [self, holder, done = std::move(done)](beast::error_code ec) { done(ec); });
}

kube::Result<void> StreamConnection::Send(std::string message, bool binary) {
  if (!binary) RepairUtf8(message);
  std::unique_lock<std::mutex> g(lock_);
  cv_.wait(g, [&] { return queued_bytes_ < kMaxQueuedBytes || closed_ || !write_error_.empty(); });
  if (!write_error_.empty()) return kube::MakeError(write_error_);
  if (closed_ || close_requested_) return kube::MakeError("use of closed network connection");
  queued_bytes_ += message.size();
  queue_.push_back(Message{std::move(message), binary});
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
    if (queue_.empty()) {
      writing_ = false;
      if (!close_requested_) return;
      close_now = true;
    } else {
      current_ = std::move(queue_.front());
      queue_.pop_front();
    }
  }
  if (close_now) {
    doClose();
    return;
  }
  ws_.binary(current_.binary);
  ws_.async_write(net::buffer(current_.data), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->onWrite(ec, n);
  });
}

void StreamConnection::onWrite(beast::error_code ec, std::size_t) {
  {
    std::lock_guard<std::mutex> g(lock_);
    std::size_t n = current_.data.size();
    queued_bytes_ = queued_bytes_ >= n ? queued_bytes_ - n : 0;
    current_ = Message{};
    if (ec && write_error_.empty()) write_error_ = ec.message();
  }
  cv_.notify_all();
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
    if (close_requested_ || closed_) return;
    close_requested_ = true;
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
  return peer_gone_ || closed_;
}

void StreamConnection::Watch(std::function<void()> on_end) {
  net::dispatch(strand_, [self = shared_from_this(), on_end = std::move(on_end)]() mutable {
    self->on_watch_end_ = std::move(on_end);
    self->doWatch();
  });
}

void StreamConnection::doWatch() {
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
    received_.reset();
  }
  net::post(strand_, [self = shared_from_this()] { self->doReceive(); });
  std::unique_lock<std::mutex> g(lock_);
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
        m.data = beast::buffers_to_string(self->read_buf_.data());
        self->received_ = kube::Result<Message>(std::move(m));
      }
      self->read_buf_.consume(self->read_buf_.size());
    }
    self->cv_.notify_all();
  });
}

}  // namespace tavrin::services

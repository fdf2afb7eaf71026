#pragma once
// The layer under a stream WebSocket that gathers writes. Each write is copied into a buffer
// and reported done at once; whatever gathered goes to the socket in one system call as soon as
// the socket is free. A log stream sends one message per line, and a system call and a wake-up
// per line cost far more than the line itself. The WebSocket's own writes (handshake answer,
// pong, close) pass through the same buffer, so they never cut into a frame written by hand
// with Append. Past kHighWater bytes not yet on the socket, a write's completion waits for the
// socket, so a slow peer still slows its producer.
//
// Every member runs on the socket's executor (the connection's strand); a completion handler
// without an executor of its own runs there too.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin::services {

class CoalescingStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;
  using WriteHandler = boost::asio::any_completion_handler<void(boost::beast::error_code, std::size_t)>;
  using FlushHandler = boost::asio::any_completion_handler<void(boost::beast::error_code)>;

  static constexpr std::size_t kHighWater = 256 * 1024;

  explicit CoalescingStream(boost::beast::tcp_stream stream) : next_(std::move(stream)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          std::size_t n = 0;
          if (!error_) {
            for (auto it = boost::asio::buffer_sequence_begin(b); it != boost::asio::buffer_sequence_end(b); ++it) {
              boost::asio::const_buffer one(*it);
              pending_.append(static_cast<const char*>(one.data()), one.size());
              n += one.size();
            }
            appended_ += n;
            startSend();
          }
          if (error_ || appended_ - written_ <= kHighWater) {
            auto ex = boost::asio::get_associated_executor(handler, get_executor());
            boost::asio::post(ex, boost::beast::bind_front_handler(std::move(handler), error_, error_ ? 0 : n));
            return;
          }
          waiters_.emplace_back(appended_, WriteHandler(std::move(handler)), FlushHandler(), n);
        },
        token, buffers);
  }

  // The object that owns this layer; kept alive while a send is on the socket, because the
  // WebSocket's own writes report done before their bytes are out.
  void Anchor(const std::shared_ptr<void>& owner) { owner_ = owner; }

  // Adds bytes that are already whole frames; they go out after everything appended before.
  void Append(std::string bytes);

  // Completes once everything appended so far is on the socket, or with the error that
  // stopped the socket.
  template <class Token>
  auto async_flush(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code)>(
        [this](auto handler) {
          if (error_ || written_ >= appended_) {
            auto ex = boost::asio::get_associated_executor(handler, get_executor());
            boost::asio::post(ex, boost::beast::bind_front_handler(std::move(handler), error_));
            return;
          }
          waiters_.emplace_back(appended_, WriteHandler(), FlushHandler(std::move(handler)), 0);
        },
        token);
  }

 private:
  // Never assigned: Boost 1.81's any_completion_handler move assignment wraps the handler in
  // itself without end, so waiters live in a list and are only moved by construction.
  struct Waiter {
    Waiter(std::uint64_t u, WriteHandler w, FlushHandler f, std::size_t b)
        : until(u), write(std::move(w)), flush(std::move(f)), bytes(b) {}
    Waiter(Waiter&&) noexcept = default;
    Waiter& operator=(Waiter&&) = delete;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    std::uint64_t until;  // completes once written_ reaches this
    WriteHandler write;
    FlushHandler flush;
    std::size_t bytes;
  };

  void startSend();
  void onSend(boost::beast::error_code ec, std::size_t n);
  void release();

  boost::beast::tcp_stream next_;
  std::weak_ptr<void> owner_;
  std::string pending_;
  std::string sending_;
  bool busy_ = false;
  std::uint64_t appended_ = 0;
  std::uint64_t written_ = 0;
  boost::beast::error_code error_;
  std::list<Waiter> waiters_;
};

// The WebSocket closes its side only after what the layer holds went out (the close frame
// is among it).
template <class Handler>
void async_teardown(boost::beast::role_type role, CoalescingStream& stream, Handler&& handler) {
  stream.async_flush([&stream, role, h = std::forward<Handler>(handler)](boost::beast::error_code) mutable {
    boost::beast::async_teardown(role, stream.next_layer(), std::move(h));
  });
}

void teardown(boost::beast::role_type role, CoalescingStream& stream, boost::beast::error_code& ec);

}  // namespace tavrin::services

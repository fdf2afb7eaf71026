/*
 * Implements the sending side of the layer. Append and async_write_some add bytes to pending_, and
 * startSend moves pending_ into sending_ and issues one async_write while no other is in flight.
 * onSend counts the bytes written and keeps the error, then releases the waiters whose byte target
 * is reached and starts the next send.
 */
#include "backend/services/coalescing_stream.h"

#include <boost/asio/write.hpp>

namespace tavrin::services {
namespace beast = boost::beast;
namespace net = boost::asio;

void CoalescingStream::Append(std::string bytes) {
  // After a socket error, appended bytes are dropped.
  if (error_) return;
  appended_ += bytes.size();
  if (pending_.empty()) {
    pending_ = std::move(bytes);
  } else {
    pending_.append(bytes);
  }
  startSend();
}

void CoalescingStream::startSend() {
  // busy_ allows only one write at a time, because sending_ must stay unchanged until its write
  // completes.
  if (busy_ || pending_.empty() || error_) return;
  busy_ = true;
  sending_.clear();
  sending_.swap(pending_);
  // keep holds the owner alive until this write completes.
  net::async_write(next_, net::buffer(sending_), [this, keep = owner_.lock()](beast::error_code ec, std::size_t n) { onSend(ec, n); });
}

void CoalescingStream::onSend(beast::error_code ec, std::size_t n) {
  busy_ = false;
  written_ += n;
  if (ec) {
    error_ = ec;
    pending_.clear();
    pending_.shrink_to_fit();
  }
  // A buffer that grew for a burst should not stay that large for the life of the stream.
  if (sending_.capacity() > 4 * kHighWater) std::string().swap(sending_);
  release();
  startSend();
}

void CoalescingStream::release() {
  // Ready waiters are first spliced into a local list, because a handler run inline by dispatch
  // may add new waiters.
  std::list<Waiter> ready;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    auto next = std::next(it);
    // On an error every waiter is released, and write waiters report 0 bytes.
    if (error_ || written_ >= it->until) ready.splice(ready.end(), waiters_, it);
    it = next;
  }
  for (auto& w : ready) {
    if (w.write) {
      auto ex = net::get_associated_executor(w.write, get_executor());
      net::dispatch(ex, beast::bind_front_handler(std::move(w.write), error_, error_ ? 0 : w.bytes));
    } else {
      auto ex = net::get_associated_executor(w.flush, get_executor());
      net::dispatch(ex, beast::bind_front_handler(std::move(w.flush), error_));
    }
  }
}

// Unlike async_teardown, this does not flush anything held before closing.
void teardown(beast::role_type role, CoalescingStream& stream, beast::error_code& ec) {
  beast::teardown(role, stream.next_layer(), ec);
}

}  // namespace tavrin::services

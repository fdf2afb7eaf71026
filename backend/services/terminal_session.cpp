/*
 * Adapts a message source to a byte stream for the exec pumps. Read classifies each incoming
 * message: input is kept in pending_input_, and resizes are handed to Next through a one-slot
 * rendezvous guarded by lock_ and cv_. Write sends each output chunk as one binary message. Close
 * sets done_, which releases any waiter in putSize or Next and makes Next return nothing from then
 * on.
 */
#include "backend/services/terminal_session.h"

#include <algorithm>
#include <cstring>

#include "backend/services/log_text.h"
#include "backend/services/stream_connection.h"
#include "backend/services/terminal_message.h"

namespace tavrin::services {
namespace {

kube::Result<std::size_t> count(std::size_t n) { return kube::Result<std::size_t>(boost::system::in_place_value, n); }

class ConnectionSource : public TerminalSession::Source {
 public:
  explicit ConnectionSource(std::shared_ptr<StreamConnection> ws) : ws_(std::move(ws)) {}
  kube::Result<std::string> ReceiveMessage(bool& binary) override {
    auto m = ws_->Receive();
    if (!m) return m.error();
    binary = m->binary;
    return std::move(m->data);
  }
  kube::Result<void> SendBinary(std::string bytes) override { return ws_->Send(std::move(bytes), true); }

 private:
  std::shared_ptr<StreamConnection> ws_;
};

}  // namespace

TerminalSession::TerminalSession(std::shared_ptr<StreamConnection> ws)
    : source_(std::make_shared<ConnectionSource>(std::move(ws))) {}

TerminalSession::TerminalSession(std::shared_ptr<Source> source) : source_(std::move(source)) {}

// A new message is received only once the previous input has been fully handed out. A resize
// blocks here in putSize until Next takes it or Close runs, and it returns 0 either way.
kube::Result<std::size_t> TerminalSession::Read(char* buf, std::size_t n) {
  if (pending_input_.empty()) {
    bool binary = false;
    auto msg = source_->ReceiveMessage(binary);
    if (!msg) return msg.error();
    TerminalMessage m = ClassifyTerminalMessage(*msg, binary);
    switch (m.kind) {
      case TerminalMessage::Kind::kKeepAlive:
        return count(0);
      case TerminalMessage::Kind::kByteResize:
        WriteStderrLine("Terminal resize: " + std::to_string(m.width) + "x" + std::to_string(m.height));
        putSize({m.width, m.height});
        return count(0);
      case TerminalMessage::Kind::kJsonResize:
        WriteStderrLine("Terminal resize (JSON): " + std::to_string(m.width) + "x" + std::to_string(m.height));
        putSize({m.width, m.height});
        return count(0);
      case TerminalMessage::Kind::kInput:
        pending_input_ = std::move(*msg);
        break;
    }
  }
  // With n of 4 and "abcdefghij" pending, successive calls yield 4, 4 and 2 bytes before the next
  // message is received.
  std::size_t k = std::min(n, pending_input_.size());
  std::memcpy(buf, pending_input_.data(), k);
  pending_input_.erase(0, k);
  return count(k);
}

kube::Result<std::size_t> TerminalSession::Write(std::string_view bytes) {
  auto r = source_->SendBinary(std::string(bytes));
  if (!r) return r.error();
  return count(bytes.size());
}

void TerminalSession::putSize(TerminalSize size) {
  std::unique_lock<std::mutex> g(lock_);
  // Unbuffered hand-over: wait for the slot to be free, fill it, wait for Next to take it.
  cv_.wait(g, [&] { return !size_slot_ || done_; });
  if (done_) return;
  size_slot_ = size;
  cv_.notify_all();
  cv_.wait(g, [&] { return !size_slot_ || done_; });
  // If done_ ended the second wait, the size was never taken and is dropped here, so a later Next
  // cannot see it.
  size_slot_.reset();
}

std::optional<TerminalSize> TerminalSession::Next() {
  std::unique_lock<std::mutex> g(lock_);
  // done_ is checked after waking, so once Close has run, even a size already in the slot is not
  // returned.
  cv_.wait(g, [&] { return size_slot_.has_value() || done_; });
  if (done_) return std::nullopt;
  auto s = *size_slot_;
  size_slot_.reset();
  // Wakes the second wait in putSize, which is blocked until the slot is empty.
  cv_.notify_all();
  return s;
}

void TerminalSession::Close() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // done_ is set under the lock so that a waiter re-checking its predicate cannot miss it.
    // Notifying after the lock is released is enough.
    done_ = true;
  }
  cv_.notify_all();
}

}  // namespace tavrin::services

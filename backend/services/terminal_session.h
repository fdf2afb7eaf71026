#pragma once
// The adapter between a terminal WebSocket and an exec stream: the shell's input (Read),
// its output (Write) and its source of window sizes (Next). The exec pumps call these from
// threads of their own.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backend/kube/kube_error.h"

namespace tavrin::services {

class StreamConnection;

struct TerminalSize {
  std::uint16_t width = 0;   // columns
  std::uint16_t height = 0;  // rows
  bool operator==(const TerminalSize&) const = default;
};

class TerminalSession {
 public:
  // Where the next incoming message comes from: the connection, or a fake in tests.
  class Source {
   public:
    virtual ~Source() = default;
    virtual kube::Result<std::string> ReceiveMessage(bool& binary) = 0;
    virtual kube::Result<void> SendBinary(std::string bytes) = 0;
  };

  explicit TerminalSession(std::shared_ptr<StreamConnection> ws);
  explicit TerminalSession(std::shared_ptr<Source> source);

  // Input for the shell: a count of bytes copied into buf (0 for a resize, a keep-alive or
  // an empty message), or the read error once the peer has gone. A message longer than buf
  // is handed out over the following calls.
  kube::Result<std::size_t> Read(char* buf, std::size_t n);
  // One chunk of the shell's output as one binary message.
  kube::Result<std::size_t> Write(std::string_view bytes);
  // The next size the peer asked for; nothing once the done signal fired.
  std::optional<TerminalSize> Next();
  // Fires the done signal (at most once has an effect).
  void Close();

 private:
  // Hands a size to Next; waits until taken or done.
  void putSize(TerminalSize size);

  std::shared_ptr<Source> source_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::optional<TerminalSize> size_slot_;
  bool done_ = false;
  std::string pending_input_;
};

}  // namespace tavrin::services

#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/kube/kube_error.h"

namespace tavrin::kube {

struct ExecOptions {
  std::string container;              // empty: not sent
  std::vector<std::string> command;   // e.g. {"/bin/sh", "-c", "..."}
  bool stdin_ = true;
  bool stdout_ = true;
  bool stderr_ = true;
  bool tty = true;
};

// One exec session over the WebSocket channel protocol (v5.channel.k8s.io, then v4).
// All methods are safe to call from different threads (one reader, any writers).
class ExecStream {
 public:
  virtual ~ExecStream() = default;
  virtual Result<void> WriteStdin(std::string_view bytes) = 0;
  virtual Result<void> Resize(std::uint16_t width, std::uint16_t height) = 0;
  // Blocks for the next piece of output (stdout and stderr merged, in arrival order).
  // Returns false once the command has ended and all output was read.
  virtual Result<bool> ReadOutput(std::string& out) = 0;
  // After ReadOutput returned false: how the command ended. An error reads
  // "command terminated with exit code N", or the API server's refusal; exit 0 is no error.
  virtual Result<void> Finish() = 0;
  virtual void Cancel() = 0;
};

}  // namespace tavrin::kube

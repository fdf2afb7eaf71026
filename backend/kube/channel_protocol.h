#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/kube/kube_error.h"

namespace tavrin::kube {

// The framing of the Kubernetes exec WebSocket protocol (v4 / v5.channel.k8s.io): each
// binary message starts with its channel number.
class ChannelProtocol {
 public:
  static constexpr unsigned char kStdin = 0, kStdout = 1, kStderr = 2, kStatus = 3, kResize = 4, kClose = 255;

  static std::string Frame(unsigned char channel, std::string_view data);
  static std::string ResizeFrame(std::uint16_t width, std::uint16_t height);
  // The Status object sent on the status channel: success, a non-zero exit turned into
  // "command terminated with exit code N", or the server's message.
  static Result<void> ParseStatus(std::string_view json);
};

}  // namespace tavrin::kube

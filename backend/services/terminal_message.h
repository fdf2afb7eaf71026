#pragma once
// What one message from the page's terminal means.

#include <cstdint>
#include <string_view>

namespace tavrin::services {

struct TerminalMessage {
  enum class Kind { kInput, kByteResize, kJsonResize, kKeepAlive };
  Kind kind = Kind::kInput;
  std::uint16_t width = 0;   // columns, for the resize kinds
  std::uint16_t height = 0;  // rows, for the resize kinds
};

// binary: the frame type. Only the page's keep-alive (a binary message that is exactly the
// byte 2) depends on it; a text message holding the byte 2 is a Ctrl-B keystroke.
TerminalMessage ClassifyTerminalMessage(std::string_view bytes, bool binary);

}  // namespace tavrin::services

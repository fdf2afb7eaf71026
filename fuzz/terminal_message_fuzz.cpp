// The terminal's incoming message classifier. Byte 0 of the input picks the frame type; the
// rest is the message. Besides not crashing, the kinds must follow the wire rules: the page's
// keep-alive only as a one-byte binary 2, a byte resize for any message of 3+ bytes that
// starts with 1, a JSON resize only for text that starts with "{".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/services/terminal_message.h"

using tavrin::services::ClassifyTerminalMessage;
using Kind = tavrin::services::TerminalMessage::Kind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool binary = data[0] & 1;
  std::string_view msg(reinterpret_cast<const char*>(data + 1), size - 1);
  auto m = ClassifyTerminalMessage(msg, binary);

  bool keep_alive = binary && msg.size() == 1 && msg[0] == 2;
  bool byte_resize = !keep_alive && msg.size() >= 3 && msg[0] == 1;
  if (keep_alive != (m.kind == Kind::kKeepAlive)) std::abort();
  if (byte_resize != (m.kind == Kind::kByteResize)) std::abort();
  if (byte_resize && (m.height != static_cast<unsigned char>(msg[1]) || m.width != static_cast<unsigned char>(msg[2])))
    std::abort();
  if (m.kind == Kind::kJsonResize && (msg.empty() || msg[0] != '{')) std::abort();
  // The classifier must not depend on the frame type for anything but the keep-alive.
  if (!keep_alive && ClassifyTerminalMessage(msg, !binary).kind != m.kind && !(msg.size() == 1 && msg[0] == 2))
    std::abort();
  return 0;
}

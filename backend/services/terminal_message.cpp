/*
 * Classifies one terminal WebSocket message as a keep-alive, a byte resize, a JSON resize or
 * keystroke input. The checks run in that order, and input is the fallback whenever none of them
 * matches. A JSON resize is only tried for messages starting with "{". jsonResize then walks the
 * object's keys, matching type, cols and rows without regard to case.
 */
#include "backend/services/terminal_message.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cctype>
#include <cstdint>
#include <optional>

namespace tavrin::services {
namespace {

// Only key is lowered before comparing, so want must be given in lower case.
bool keyIs(std::string_view key, std::string_view want) {
  if (key.size() != want.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != want[i]) return false;
  }
  return true;
}

// An integer field: absent or null leaves it; anything but a whole number fails.
bool readInt(const boost::json::value& v, std::int64_t& out) {
  if (v.is_null()) return true;
  if (v.is_int64()) {
    out = v.get_int64();
    return true;
  }
  return false;  // doubles, strings and numbers beyond int64 do not fit
}

std::optional<TerminalMessage> jsonResize(std::string_view bytes) {
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(bytes, ec);
  if (ec || !doc.is_object()) return std::nullopt;
  std::string type;
  std::int64_t cols = 0, rows = 0;
  for (const auto& kv : doc.get_object()) {
    std::string_view key = kv.key();
    // With duplicate keys, each later one overwrites the earlier. A type, cols or rows value of
    // the wrong kind rejects the whole message, which then counts as input.
    if (keyIs(key, "type")) {
      if (kv.value().is_null()) continue;
      if (!kv.value().is_string()) return std::nullopt;
      type = kv.value().get_string();
    } else if (keyIs(key, "cols")) {
      if (!readInt(kv.value(), cols)) return std::nullopt;
    } else if (keyIs(key, "rows")) {
      if (!readInt(kv.value(), rows)) return std::nullopt;
    }
  }
  // A missing type stays empty and fails here. So does "Resize", because only the keys are
  // compared without regard to case, not the value.
  if (type != "resize") return std::nullopt;
  TerminalMessage m;
  m.kind = TerminalMessage::Kind::kJsonResize;
  // Going through uint64 wraps negatives: -1 becomes all ones and masks to 65535, and 70000 masks
  // to 4464.
  m.width = static_cast<std::uint16_t>(static_cast<std::uint64_t>(cols) & 0xFFFF);
  m.height = static_cast<std::uint16_t>(static_cast<std::uint64_t>(rows) & 0xFFFF);
  return m;
}

}  // namespace

TerminalMessage ClassifyTerminalMessage(std::string_view bytes, bool binary) {
  TerminalMessage m;
  if (binary && bytes.size() == 1 && bytes[0] == 2) {
    m.kind = TerminalMessage::Kind::kKeepAlive;
    return m;
  }
  // This runs before the JSON test, so any message of three or more bytes starting with byte 1 is
  // a resize, whatever its frame type. Rows come from the second byte and columns from the third;
  // further bytes are ignored.
  if (bytes.size() >= 3 && bytes[0] == 1) {
    m.kind = TerminalMessage::Kind::kByteResize;
    m.height = static_cast<unsigned char>(bytes[1]);
    m.width = static_cast<unsigned char>(bytes[2]);
    return m;
  }
  if (!bytes.empty() && bytes[0] == '{') {
    if (auto r = jsonResize(bytes)) return *r;
  }
  return m;
}

}  // namespace tavrin::services

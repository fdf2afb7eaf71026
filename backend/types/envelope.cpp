#include "backend/types/envelope.h"

#include <cstring>

namespace tavrin::types {
namespace {

constexpr std::string_view kSuccessPrefix = R"({"success":true,"msg":"","data":)";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // UTF-16 surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

void Envelope::AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8SequenceLength(s, i);
      if (n == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::string Envelope::Make(bool success, std::string_view msg, std::string_view data_json) {
  std::string out;
  // Escaping at most sextuples a byte; messages are short, so reserve generously once.
  out.reserve(40 + msg.size() * 6 + data_json.size());
  out.append(success ? R"({"success":true,"msg":)" : R"({"success":false,"msg":)");
  AppendJsonString(out, msg);
  out.append(R"(,"data":)");
  out.append(data_json);
  out.push_back('}');
  return out;
}

std::string Envelope::WrapInPlace(std::string&& body, std::size_t data_off, std::size_t data_len) {
  if (data_off > body.size() || data_len > body.size() - data_off) return Make(true, "", "[]");
  // Large data stays where it is: the prefix goes over the start of the body and white space
  // fills the rest of the way to the data, so not a byte of a 400 MB list moves. Worth it once
  // a move would copy over a thousand times the bytes of white space it saves; smaller data
  // is moved, and its envelope stays compact.
  const std::size_t end = data_off + data_len + 1;
  if (data_off >= kSuccessPrefix.size() && data_off - kSuccessPrefix.size() <= data_len / 1024 &&
      end <= body.capacity()) {
    body.resize(end);  // within the capacity: cuts what follows the data, or adds room for '}'
    char* p = body.data();
    std::memcpy(p, kSuccessPrefix.data(), kSuccessPrefix.size());
    std::memset(p + kSuccessPrefix.size(), ' ', data_off - kSuccessPrefix.size());
    p[end - 1] = '}';
    return std::move(body);
  }
  const std::size_t total = kSuccessPrefix.size() + data_len + 1;
  if (total > body.capacity()) {
    std::string out;
    out.reserve(total);
    out.append(kSuccessPrefix);
    out.append(body, data_off, data_len);
    out.push_back('}');
    return out;
  }
  // The prefix (32 bytes) is shorter than what precedes "items" in any list answer, so the
  // move normally goes left; memmove copes with either direction. Grow first so the
  // destination lies inside the string, without touching the data still to be moved.
  if (total > body.size()) body.resize(total);
  char* p = body.data();
  std::memmove(p + kSuccessPrefix.size(), p + data_off, data_len);
  std::memcpy(p, kSuccessPrefix.data(), kSuccessPrefix.size());
  p[kSuccessPrefix.size() + data_len] = '}';
  body.resize(total);
  return std::move(body);
}

}  // namespace tavrin::types

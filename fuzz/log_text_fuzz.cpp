// The log path: LineReader over a stream that hands the bytes out in fuzzer-chosen pieces,
// then colour stripping (checked against the regular expression it stands for) and the
// UTF-8 repair that guards the text frames.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>

#include "backend/kube/log_stream.h"
#include "backend/services/line_reader.h"
#include "backend/services/log_text.h"

namespace {

class PieceStream : public tavrin::kube::LogStream {
 public:
  PieceStream(std::string_view bytes, std::uint8_t step) : bytes_(bytes), step_(step ? step : 1) {}
  tavrin::kube::Result<std::size_t> Read(char* buf, std::size_t n) override {
    // Piece sizes vary with the offset so both short and full reads happen.
    std::size_t want = std::min<std::size_t>({n, bytes_.size() - pos_, step_ + (pos_ % 7) * 600});
    std::memcpy(buf, bytes_.data() + pos_, want);
    pos_ += want;
    return tavrin::kube::Result<std::size_t>(boost::system::in_place_value, want);
  }
  void Cancel() override {}

 private:
  std::string_view bytes_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

bool validUtf8(const std::string& s) {
  // A plain decoder that rejects overlongs, surrogates and values past U+10FFFF.
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    else if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return false;
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  PieceStream stream(bytes, data[0]);
  tavrin::services::LineReader reader(stream);

  std::string line, joined;
  for (;;) {
    auto r = reader.Next(line);
    if (!r) std::abort();  // this stream never fails
    if (!*r) break;
    // Exactly one newline per line, at its end.
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
    joined += line;

    std::string stripped = line;
    tavrin::services::StripColors(stripped);
    if (line.size() < 512) {  // std::regex is slow; the short lines carry the cases
      static const std::regex colour("\x1b\\[[0-9;]*[a-zA-Z]");
      if (stripped != std::regex_replace(line, colour, "")) std::abort();
    }
    std::string repaired = stripped;
    tavrin::services::RepairUtf8(repaired);
    if (!validUtf8(repaired)) std::abort();
    if (validUtf8(stripped) && repaired != stripped) std::abort();
  }
  // Every byte up to the last newline came out, in order; nothing after it.
  std::size_t last = bytes.rfind('\n');
  std::string_view expect = last == std::string_view::npos ? std::string_view() : bytes.substr(0, last + 1);
  if (joined != expect) std::abort();
  return 0;
}

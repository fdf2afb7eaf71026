// The exec stream's channel framing, as it arrives from the API server: byte 0 is the channel,
// the rest its data; the status channel carries a Status object in JSON.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/kube/channel_protocol.h"

using tavrin::kube::ChannelProtocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view msg(reinterpret_cast<const char*>(data), size);
  if (!msg.empty()) {
    unsigned char channel = static_cast<unsigned char>(msg[0]);
    std::string_view body = msg.substr(1);
    auto st = ChannelProtocol::ParseStatus(body);
    if (!st && st.error().message.empty()) std::abort();  // a failure always says why
    std::string framed = ChannelProtocol::Frame(channel, body);
    if (framed.size() != msg.size() || framed != msg) std::abort();
  }
  if (size >= 4) {
    std::uint16_t w = data[0] | (data[1] << 8), h = data[2] | (data[3] << 8);
    std::string r = ChannelProtocol::ResizeFrame(w, h);
    if (r.empty() || static_cast<unsigned char>(r[0]) != ChannelProtocol::kResize) std::abort();
    if (r.find("\"Width\":" + std::to_string(w)) == std::string::npos) std::abort();
    if (r.find("\"Height\":" + std::to_string(h)) == std::string::npos) std::abort();
  }
  return 0;
}

#include "tools/kube-sim/sim_test_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <yaml-cpp/yaml.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "tools/kube-sim/gzip_codec.h"

namespace tavrin::testing {
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace http = boost::beast::http;

// Failures to connect or complete the TLS handshake throw out of Call; only errors while reading
// the response are absorbed, by setting cut and keeping whatever status, headers and body the
// parser had by then.
SimTestClient::Response SimTestClient::Call(const std::string& method, const std::string& target,
                                            const std::string& body,
                                            const std::string& content_type,
                                            std::map<std::string, std::string> headers) const {
  Response out;
  net::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  ctx.load_verify_file(ca_file_);
  ctx.set_verify_mode(ssl::verify_peer);
  ssl::stream<net::ip::tcp::socket> stream(ioc, ctx);
  stream.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)});
  stream.handshake(ssl::stream_base::client);
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (!token_.empty()) req.set(http::field::authorization, "Bearer " + token_);
  // Extra headers are set after Authorization, and set replaces an existing field, so a
  // caller-supplied Authorization entry overrides the token.
  for (auto& [k, v] : headers) req.set(k, v);
  // Content-Type is sent only with a non-empty body, so a bodiless GET carries none.
  if (!body.empty()) {
    req.set(http::field::content_type, content_type);
    req.body() = body;
  }
  req.prepare_payload();
  http::write(stream, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // Raises the parser's body limit to 1<<32 bytes (4 GiB) so large list or log responses are not
  // refused by the parser's default limit.
  parser.body_limit(1ull << 32);
  boost::system::error_code ec;
  http::read(stream, buf, parser, ec);
  if (ec) out.cut = true;
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  // Header names are used as received; a header that repeats keeps its last value in the map.
  for (auto& f : res) out.headers[std::string(f.name_string())] = std::string(f.value());
  // Bodies marked gzip are decompressed, so Response.body always holds plain bytes.
  if (res[http::field::content_encoding] == "gzip") {
    tavrin::sim::GzipCodec::Decompress(res.body(), out.body);
  } else {
    out.body = res.body();
  }
  stream.shutdown(ec);
  return out;
}

namespace {

// Minimal client side of a WebSocket carried over TLS. The constructor connects and finishes the
// TLS handshake, Handshake performs the HTTP upgrade, and Send and Read move binary frames that
// carry a leading channel byte.
class WsImpl : public SimTestClient::WebSocket {
 public:
  WsImpl(int port, const std::string& ca) : ctx_(ssl::context::tls_client), stream_(ioc_, ctx_) {
    ctx_.load_verify_file(ca);
    stream_.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    stream_.handshake(ssl::stream_base::client);
  }
  // Reads the reply one byte at a time until the blank line that ends the headers, so no frame
  // bytes after the head are consumed. It returns false only if the connection ends first; a
  // refused upgrade still returns true with status and refusal filled in.
  bool Handshake(const std::string& target, const std::string& token, const std::string& protocols) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: " + protocols +
                      "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    net::write(stream_, net::buffer(req));
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
      boost::system::error_code ec;
      if (net::read(stream_, net::buffer(&c, 1), ec) != 1) return false;
      head += c;
    }
    // The status begins at offset 9, right after "HTTP/1.1 ", so "HTTP/1.1 101 Switching
    // Protocols" gives 101.
    status = std::atoi(head.c_str() + 9);
    auto at = head.find("Sec-WebSocket-Protocol: ");
    // 24 is the length of "Sec-WebSocket-Protocol: "; the value runs to the end of that header
    // line.
    if (at != std::string::npos) protocol = head.substr(at + 24, head.find("\r\n", at) - at - 24);
    if (status != 101) {
      auto cl = head.find("Content-Length: ");
      // A non-101 body is read by its Content-Length (16 is the length of "Content-Length: ");
      // without that header refusal stays empty.
      size_t n = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
      refusal.resize(n);
      boost::system::error_code ec;
      net::read(stream_, net::buffer(refusal), ec);
    }
    return true;
  }
  // Builds one masked binary frame: 0x82 is a final binary frame, then a length byte with the mask
  // bit set, switching to the 16-bit extended length from 126 payload bytes. Sending "ls" on
  // channel 0 gives a 3-byte payload and a 2+4+3 = 9-byte frame.
  bool Send(unsigned char channel, const std::string& data) override {
    std::string payload(1, static_cast<char>(channel));
    payload += data;
    std::string f;
    f += static_cast<char>(0x82);
    if (payload.size() < 126) {
      f += static_cast<char>(0x80 | payload.size());
    } else {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xff);
    }
    // Client frames must be masked, and each payload byte is XORed with the key byte at its index
    // modulo 4.
    const unsigned char mask[4] = {1, 2, 3, 4};
    f.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    boost::system::error_code ec;
    net::write(stream_, net::buffer(f), ec);
    return !ec;
  }
  // SO_RCVTIMEO makes a blocking read fail after timeout_ms, and Read then returns false; 1500 ms
  // becomes {1 s, 500000 us}. The loop decodes 7-, 16- and 64-bit lengths and returns false on a
  // close frame (opcode 8). It skips non-binary and empty frames and splits the first payload byte
  // off as the channel.
  bool Read(unsigned char& channel, std::string& data, int timeout_ms) override {
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(stream_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (true) {
      unsigned char h[2];
      boost::system::error_code ec;
      if (net::read(stream_, net::buffer(h, 2), ec) != 2) return false;
      uint64_t len = h[1] & 0x7f;
      if (len == 126) {
        unsigned char e[2];
        if (net::read(stream_, net::buffer(e, 2), ec) != 2) return false;
        len = (e[0] << 8) | e[1];
      } else if (len == 127) {
        unsigned char e[8];
        if (net::read(stream_, net::buffer(e, 8), ec) != 8) return false;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | e[i];
      }
      std::string payload(len, '\0');
      if (len && net::read(stream_, net::buffer(payload), ec) != len) return false;
      int op = h[0] & 0x0f;
      if (op == 8) return false;
      if (op != 2 || payload.empty()) continue;
      channel = static_cast<unsigned char>(payload[0]);
      data = payload.substr(1);
      return true;
    }
  }

 private:
  // stream_ is built from ioc_ and ctx_ in the initializer list, so both must stay declared before
  // it.
  net::io_context ioc_;
  ssl::context ctx_;
  ssl::stream<net::ip::tcp::socket> stream_;
};

}  // namespace

// WsImpl connects in its constructor, so connection failures throw here. nullptr means the
// connection closed before the reply headers ended. A refused upgrade is still returned, with a
// status other than 101.
std::unique_ptr<SimTestClient::WebSocket> SimTestClient::OpenWebSocket(const std::string& target,
                                                                       const std::string& protocols) const {
  auto ws = std::make_unique<WsImpl>(port_, ca_file_);
  if (!ws->Handshake(target, token_, protocols)) return nullptr;
  return ws;
}

// Returns the token of the first users entry with this name that has user.token; entries without a
// token are skipped and an empty string means no match. YAML::LoadFile throws if the file cannot
// be read or parsed.
std::string SimTestClient::TokenOf(const std::string& kubeconfig, const std::string& user) {
  YAML::Node root = YAML::LoadFile(kubeconfig);
  for (const auto& u : root["users"])
    if (u["name"].as<std::string>() == user && u["user"]["token"])
      return u["user"]["token"].as<std::string>();
  return "";
}

}  // namespace tavrin::testing

#include "tools/kube-sim/sim_test_client.h"

#include <yaml-cpp/yaml.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "tools/kube-sim/gzip_codec.h"

namespace tavrin::testing {
namespace net = boost::asio;
namespace ssl = net::ssl;
namespace http = boost::beast::http;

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
  for (auto& [k, v] : headers) req.set(k, v);
  if (!body.empty()) {
    req.set(http::field::content_type, content_type);
    req.body() = body;
  }
  req.prepare_payload();
  http::write(stream, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1ull << 32);
  boost::system::error_code ec;
  http::read(stream, buf, parser, ec);
  if (ec) out.cut = true;
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  for (auto& f : res) out.headers[std::string(f.name_string())] = std::string(f.value());
  if (res[http::field::content_encoding] == "gzip") {
    tavrin::sim::GzipCodec::Decompress(res.body(), out.body);
  } else {
    out.body = res.body();
  }
  stream.shutdown(ec);
  return out;
}

std::string SimTestClient::TokenOf(const std::string& kubeconfig, const std::string& user) {
  YAML::Node root = YAML::LoadFile(kubeconfig);
  for (const auto& u : root["users"])
    if (u["name"].as<std::string>() == user && u["user"]["token"])
      return u["user"]["token"].as<std::string>();
  return "";
}

}  // namespace tavrin::testing

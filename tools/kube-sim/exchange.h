#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace tavrin::sim {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct User {
  std::string name;
  bool admin = false;  // full access; otherwise the read-only pods/configmaps/ingresses role
};

// One request and the means to answer it on a blocking TLS connection.
class Exchange {
 public:
  Exchange(TlsStream& stream, Request& req) : stream_(stream), req_(req) {}

  Request& req() { return req_; }
  TlsStream& stream() { return stream_; }
  User user;
  // Fault: cut the connection after this many body bytes (-1 = never).
  long drop_after = -1;
  bool keep_alive() const { return keep_alive_; }
  void close_after() { keep_alive_ = false; }
  bool accepts_gzip() const;

  // Whole body; compressed when the client accepts gzip and the body is large.
  bool Send(unsigned status, std::string_view content_type, std::string_view body);
  // A body already compressed or not (cached lists).
  bool SendPrepared(unsigned status, std::string_view content_type,
                    const std::shared_ptr<const std::string>& body, bool gzipped);
  // Chunked streaming (logs, watches).
  bool StartChunked(unsigned status, std::string_view content_type);
  bool WriteChunk(std::string_view data);
  bool EndChunked();
  bool sent() const { return sent_; }

 private:
  bool writeRaw(std::string_view data);

  TlsStream& stream_;
  Request& req_;
  bool keep_alive_ = true;
  bool sent_ = false;
  long body_written_ = 0;
};

}  // namespace tavrin::sim

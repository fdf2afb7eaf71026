/*
 * Writes the answer to one request on a blocking TLS stream: a whole body, gzip-compressed at 128
 * KiB or more when the client allows it, or a chunked stream. Every body byte passes through
 * writeRaw, which counts bytes against the drop_after fault and cuts the connection when the limit
 * is reached. keep_alive_ only ever turns off, so a failed write or a chunked answer ends the
 * connection.
 */
#include "tools/kube-sim/exchange.h"

#include "tools/kube-sim/gzip_codec.h"

namespace tavrin::sim {
namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {
// The API server compresses only bodies above this size.
constexpr size_t kGzipThreshold = 128 * 1024;
}  // namespace

bool Exchange::accepts_gzip() const {
  auto it = req_.find(http::field::accept_encoding);
  return it != req_.end() && it->value().find("gzip") != std::string_view::npos;
}

bool Exchange::writeRaw(std::string_view data) {
  boost::system::error_code ec;
  // The write that would pass the limit sends only the bytes up to it, then shuts down and closes
  // the socket. Example: limit 100 with 60 already written and 50 offered sends 40 and returns
  // false. In chunked mode the chunk-size lines count as body bytes too.
  if (drop_after >= 0 && body_written_ + static_cast<long>(data.size()) > drop_after) {
    size_t part = static_cast<size_t>(drop_after - body_written_);
    net::write(stream_, net::buffer(data.data(), part), ec);
    body_written_ += static_cast<long>(part);
    stream_.next_layer().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    stream_.next_layer().close(ec);
    keep_alive_ = false;
    return false;
  }
  net::write(stream_, net::buffer(data.data(), data.size()), ec);
  body_written_ += static_cast<long>(data.size());
  if (ec) keep_alive_ = false;
  return !ec;
}

bool Exchange::Send(unsigned status, std::string_view content_type, std::string_view body) {
  // Bodies of 128 KiB or more are compressed; copying into a shared string lets both paths go
  // through SendPrepared, which cached bodies use directly.
  if (body.size() >= kGzipThreshold && accepts_gzip()) {
    auto gz = std::make_shared<const std::string>(GzipCodec::Compress(body));
    return SendPrepared(status, content_type, gz, true);
  }
  auto copy = std::make_shared<const std::string>(body);
  return SendPrepared(status, content_type, copy, false);
}

bool Exchange::SendPrepared(unsigned status, std::string_view content_type,
                            const std::shared_ptr<const std::string>& body, bool gzipped) {
  sent_ = true;
  http::response<http::empty_body> res{static_cast<http::status>(status), req_.version()};
  res.set(http::field::content_type, content_type);
  res.set("Audit-Id", "00000000-0000-0000-0000-000000000000");
  res.set(http::field::cache_control, "no-cache, private");
  if (gzipped) res.set(http::field::content_encoding, "gzip");
  res.content_length(body->size());
  // The connection stays open only when neither this exchange nor the request's headers ask to
  // close it.
  res.keep_alive(keep_alive_ && req_.keep_alive());
  if (!res.keep_alive()) keep_alive_ = false;
  http::response_serializer<http::empty_body> sr{res};
  boost::system::error_code ec;
  http::write_header(stream_, sr, ec);
  if (ec) {
    keep_alive_ = false;
    return false;
  }
  // Large bodies go out in pieces so a drop fault can cut them in the middle.
  std::string_view rest(*body);
  while (!rest.empty()) {
    // Example: a 2.5 MiB body goes out as writes of 1 MiB, 1 MiB and 0.5 MiB.
    size_t n = std::min<size_t>(rest.size(), 1 << 20);
    if (!writeRaw(rest.substr(0, n))) return false;
    rest.remove_prefix(n);
  }
  return true;
}

bool Exchange::StartChunked(unsigned status, std::string_view content_type) {
  sent_ = true;
  http::response<http::empty_body> res{static_cast<http::status>(status), req_.version()};
  res.set(http::field::content_type, content_type);
  res.set(http::field::cache_control, "no-cache, private");
  res.chunked(true);
  // A chunked answer always closes the connection afterwards, so keep_alive_ is turned off as
  // well.
  res.keep_alive(false);
  keep_alive_ = false;
  http::response_serializer<http::empty_body> sr{res};
  boost::system::error_code ec;
  http::write_header(stream_, sr, ec);
  return !ec;
}

bool Exchange::WriteChunk(std::string_view data) {
  // A zero-length chunk would read as the end of the stream, so empty data is skipped and only
  // EndChunked writes the terminator. Example: 300 bytes get the head 12c.
  if (data.empty()) return true;
  char head[32];
  int n = std::snprintf(head, sizeof head, "%zx\r\n", data.size());
  std::string buf;
  buf.reserve(data.size() + 40);
  buf.append(head, static_cast<size_t>(n));
  buf.append(data);
  buf.append("\r\n");
  return writeRaw(buf);
}

bool Exchange::EndChunked() { return writeRaw("0\r\n\r\n"); }

}  // namespace tavrin::sim

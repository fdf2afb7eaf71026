#include "backend/kube/transport.h"

#include "backend/kube/basic_auth.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <fstream>
#include <sstream>

#include "backend/kube/api_error.h"
#include "backend/kube/body_buffer.h"
#include "backend/kube/gzip_decoder.h"

namespace tavrin::kube {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxIdle = 32;
constexpr std::size_t kPlainChunk = 16 * 1024;  // minimum room per read; sinks usually offer more

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

void setDeadline(beast::tcp_stream& tcp, Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) {
    tcp.expires_never();
  } else {
    tcp.expires_at(deadline);
  }
}

Result<std::string> readFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return MakeError(std::string("unable to read ") + what + " " + path + ": open " + path +
                            ": no such file or directory");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Result<std::shared_ptr<ssl::context>> buildTls(const RestConfig& c, const ExecCredential* cred) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  if (c.insecure_skip_tls_verify) {
    ctx->set_verify_mode(ssl::verify_none);
  } else {
    ctx->set_verify_mode(ssl::verify_peer);
    std::string ca = c.ca_data;
    if (ca.empty() && !c.ca_file.empty()) {
      auto r = readFile(c.ca_file, "certificate-authority");
      if (!r) return r.error();
      ca = std::move(*r);
    }
    if (!ca.empty()) {
      ctx->add_certificate_authority(asio::buffer(ca), ec);
      if (ec) return MakeError("unable to load root certificates: unable to parse bytes as PEM block");
    } else {
      ctx->set_default_verify_paths(ec);
    }
  }
  std::string cert = c.cert_data, key = c.key_data;
  if (cert.empty() && !c.cert_file.empty()) {
    auto r = readFile(c.cert_file, "client-cert");
    if (!r) return r.error();
    cert = std::move(*r);
  }
  if (key.empty() && !c.key_file.empty()) {
    auto r = readFile(c.key_file, "client-key");
    if (!r) return r.error();
    key = std::move(*r);
  }
  if (cred && !cred->client_certificate_pem.empty()) {
    cert = cred->client_certificate_pem;
    key = cred->client_key_pem;
  }
  if (cert.empty() != key.empty()) {
    return MakeError(cert.empty() ? "client-key-data or client-key provided without a client certificate"
                                  : "client-cert-data or client-cert provided without a client key");
  }
  if (!cert.empty()) {
    ctx->use_certificate_chain(asio::buffer(cert), ec);
    if (ec) return MakeError("tls: failed to find any PEM data in certificate input");
    ctx->use_private_key(asio::buffer(key), ssl::context::pem, ec);
    if (ec) return MakeError("tls: failed to find any PEM data in key input, or the key does not match the certificate");
  }
  return ctx;
}

std::string verifyFailure(long code, const std::string& name) {
  switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return "tls: failed to verify certificate: x509: certificate signed by unknown authority";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "tls: failed to verify certificate: x509: certificate is not valid for " + name;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "tls: failed to verify certificate: x509: certificate has expired or is not yet valid";
    default:
      return std::string("tls: failed to verify certificate: x509: ") + X509_verify_cert_error_string(code);
  }
}

bool staleConnection(boost::system::error_code ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == ssl::error::stream_truncated;
}

}  // namespace

Result<std::shared_ptr<Transport>> Transport::Create(const RestConfig& config) {
  std::shared_ptr<Transport> t(new Transport());
  std::string host = config.host;
  if (host.find("://") == std::string::npos) host = "https://" + host;
  auto u = boost::urls::parse_uri(host);
  if (!u) return MakeError("host must be a URL or a host:port pair: \"" + config.host + "\"");
  t->scheme_ = std::string(u->scheme());
  if (t->scheme_ != "https") {
    return MakeError("unsupported scheme \"" + t->scheme_ + "\" in server address \"" + config.host +
                     "\": only https is supported");
  }
  t->host_ = std::string(u->encoded_host());
  if (t->host_.size() > 2 && t->host_.front() == '[') t->host_ = t->host_.substr(1, t->host_.size() - 2);
  if (t->host_.empty()) return MakeError("no host in server address \"" + config.host + "\"");
  t->port_ = u->has_port() ? std::string(u->port()) : "443";
  t->prefix_ = std::string(u->encoded_path());
  while (!t->prefix_.empty() && t->prefix_.back() == '/') t->prefix_.pop_back();
  std::string authority = std::string(u->encoded_host()) + (u->has_port() ? ":" + std::string(u->port()) : "");
  t->host_header_ = authority;
  t->base_url_ = "https://" + authority;
  t->tls_server_name_ = config.tls_server_name;
  t->insecure_ = config.insecure_skip_tls_verify;
  t->timeout_ = config.timeout;

  if (!config.proxy_url.empty()) {
    auto p = boost::urls::parse_uri(config.proxy_url);
    if (!p) return MakeError("proxy-url is not a URL");
    if (p->scheme() != "http") {
      return MakeError("proxy-url scheme \"" + std::string(p->scheme()) + "\" is not supported (use http)");
    }
    t->proxy_host_ = std::string(p->encoded_host());
    t->proxy_port_ = p->has_port() ? std::string(p->port()) : "80";
    if (p->has_userinfo()) {
      t->proxy_auth_ = BasicAuthHeader(std::string(p->user()), std::string(p->password()));
    }
  }

  t->tls_config_ = config;
  auto tls = buildTls(config, nullptr);
  if (!tls) return tls.error();
  t->base_tls_ = *tls;

  for (int i = 0; i < kIoThreads; ++i) {
    t->iocs_.push_back(std::make_unique<asio::io_context>(1));
    t->work_.push_back(asio::make_work_guard(*t->iocs_.back()));
  }
  for (auto& ioc : t->iocs_) t->threads_.emplace_back([c = ioc.get()] { c->run(); });
  return t;
}

asio::io_context::executor_type Transport::nextExecutor() {
  return iocs_[next_ioc_.fetch_add(1, std::memory_order_relaxed) % iocs_.size()]->get_executor();
}

Transport::~Transport() {
  work_.clear();
  {
    std::lock_guard lock(mu_);
    idle_.clear();
  }
  for (auto& ioc : iocs_) ioc->stop();
  for (auto& th : threads_) {
    if (th.joinable()) th.join();
  }
}

std::shared_ptr<ssl::context> Transport::tlsFor(const RequestAuth& auth, Error& err) {
  std::lock_guard lock(mu_);
  if (!auth.exec_credential || auth.exec_credential->client_certificate_pem.empty()) return base_tls_;
  if (exec_tls_for_ != auth.exec_credential) {
    auto tls = buildTls(tls_config_, auth.exec_credential.get());
    if (!tls) {
      err = tls.error();
      return nullptr;
    }
    exec_tls_ = *tls;
    exec_tls_for_ = auth.exec_credential;
  }
  return exec_tls_;
}

std::shared_ptr<Connection> Transport::takeIdle(const std::shared_ptr<ssl::context>& tls) {
  std::lock_guard lock(mu_);
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if ((*it)->tls_ == tls) {
      auto c = *it;
      idle_.erase(std::next(it).base());
      return c;
    }
  }
  return nullptr;
}

void Transport::putIdle(std::shared_ptr<Connection> c) {
  c->parser_.reset();
  c->reused_ = true;
  std::lock_guard lock(mu_);
  if (idle_.size() >= kMaxIdle) idle_.erase(idle_.begin());
  idle_.push_back(std::move(c));
}

asio::awaitable<Result<void>> Transport::connect(Connection& c, Clock::time_point deadline, std::string method,
                                                 std::string url) {
  auto& tcp = beast::get_lowest_layer(c.stream_);
  const bool via_proxy = !proxy_host_.empty();
  const std::string& host = via_proxy ? proxy_host_ : host_;
  const std::string& port = via_proxy ? proxy_port_ : port_;
  asio::ip::tcp::resolver resolver(c.strand_);
  auto [rec, results] = co_await resolver.async_resolve(host, port, use_tuple);
  if (rec || results.empty()) {
    co_return ApiError::Transport(method, url, "dial tcp: lookup " + host + ": no such host");
  }
  setDeadline(tcp, deadline);
  auto [cec, ep] = co_await tcp.async_connect(results, use_tuple);
  if (cec) {
    auto e = results.begin()->endpoint();
    std::string addr = e.address().is_v6() ? "[" + e.address().to_string() + "]" : e.address().to_string();
    addr += ":" + std::to_string(e.port());
    std::string what = cec == beast::error::timeout ? "dial tcp " + addr + ": i/o timeout"
                                                    : "dial tcp " + addr + ": connect: " + lowerFirst(cec.message());
    co_return ApiError::Transport(method, url, via_proxy ? "proxyconnect tcp: " + what : what);
  }
  tcp.socket().set_option(asio::ip::tcp::no_delay(true));

  if (via_proxy) {
    http::request<http::empty_body> req{http::verb::connect, host_ + ":" + port_, 11};
    req.set(http::field::host, host_ + ":" + port_);
    if (!proxy_auth_.empty()) req.set(http::field::proxy_authorization, proxy_auth_);
    auto [wec, wn] = co_await http::async_write(tcp, req, use_tuple);
    http::response_parser<http::empty_body> p;
    p.skip(true);  // an answer to CONNECT has no body: the tunnel starts right after the header
    boost::system::error_code hec;
    if (!wec) std::tie(hec, std::ignore) = co_await http::async_read_header(tcp, c.buffer_, p, use_tuple);
    if (wec || hec) {
      auto ec = wec ? wec : hec;
      co_return ApiError::Transport(
          method, url, ec == beast::error::timeout ? "proxyconnect tcp: i/o timeout" : "proxyconnect tcp: " + lowerFirst(ec.message()));
    }
    if (p.get().result_int() != 200) {
      co_return ApiError::Transport(method, url,
                                    "proxyconnect tcp: the proxy answered " + std::to_string(p.get().result_int()) +
                                        " " + std::string(p.get().reason()));
    }
    c.buffer_.clear();
  }

  SSL* ssl_handle = c.stream_.native_handle();
  const std::string& name = tls_server_name_.empty() ? host_ : tls_server_name_;
  boost::system::error_code aec;
  asio::ip::make_address(name, aec);
  const bool is_ip = !aec;
  if (!is_ip) SSL_set_tlsext_host_name(ssl_handle, name.c_str());
  if (!insecure_) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
    if (is_ip) {
      X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    }
  }
  setDeadline(tcp, deadline);
  auto [hec] = co_await c.stream_.async_handshake(ssl::stream_base::client, use_tuple);
  if (hec) {
    long vr = SSL_get_verify_result(ssl_handle);
    std::string what;
    if (hec == beast::error::timeout) {
      what = "net/http: TLS handshake timeout";
    } else if (vr != X509_V_OK) {
      what = verifyFailure(vr, name);
    } else {
      what = "tls: " + lowerFirst(hec.message());
    }
    co_return ApiError::Transport(method, url, what);
  }
  c.connected_ = true;
  co_return Result<void>{};
}

asio::awaitable<Result<int>> Transport::sendAndReadHeader(Connection& c, http::verb method, const std::string& target,
                                                          std::string_view body, const RequestAuth& auth,
                                                          Clock::time_point deadline, bool gzip, bool& retryable) {
  const std::string method_name(http::to_string(method));
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, host_header_);
  req.set(http::field::user_agent, "tavrin/1.0 (linux/amd64)");
  req.set(http::field::accept, "application/json, */*");
  if (gzip) req.set(http::field::accept_encoding, "gzip");
  if (!auth.authorization.empty()) req.set(http::field::authorization, auth.authorization);
  if (method == http::verb::put || method == http::verb::post || method == http::verb::patch) {
    req.set(http::field::content_type, "application/json");
    req.body().assign(body.data(), body.size());
  }
  req.keep_alive(true);
  req.prepare_payload();
  auto& tcp = beast::get_lowest_layer(c.stream_);
  setDeadline(tcp, deadline);
  auto [wec, wn] = co_await http::async_write(c.stream_, req, use_tuple);
  if (wec) {
    retryable = c.reused_ && wec != beast::error::timeout;
    co_return ApiError::Transport(method_name, Url(target),
                                  wec == beast::error::timeout ? "net/http: request canceled (Client.Timeout of " +
                                                                     ApiError::GoDuration(timeout_.count()) +
                                                                     " exceeded while sending the request)"
                                                               : "write tcp: " + lowerFirst(wec.message()));
  }
  c.parser_.emplace();
  c.parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  c.parser_->header_limit(64 * 1024);
  auto [rec, rn] = co_await http::async_read_header(c.stream_, c.buffer_, *c.parser_, use_tuple);
  if (rec) {
    retryable = c.reused_ && staleConnection(rec) && c.buffer_.size() == 0;
    std::string what;
    if (rec == beast::error::timeout) {
      what = "net/http: request canceled (Client.Timeout of " + ApiError::GoDuration(timeout_.count()) +
             " exceeded while awaiting headers)";
    } else if (staleConnection(rec)) {
      what = "EOF";
    } else {
      what = "read tcp: " + lowerFirst(rec.message());
    }
    co_return ApiError::Transport(method_name, Url(target), what);
  }
  co_return Result<int>(boost::system::in_place_value, static_cast<int>(c.parser_->get().result_int()));
}

Error Transport::BodyError(const std::string& method, const std::string& url, boost::system::error_code ec) const {
  if (ec == beast::error::timeout) {
    return MakeError("net/http: request canceled (Client.Timeout of " + ApiError::GoDuration(timeout_.count()) +
                     " exceeded while reading body)");
  }
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return MakeError("context canceled");
  if (staleConnection(ec) || ec == http::error::partial_message) return MakeError("unexpected EOF");
  return MakeError("read tcp: " + lowerFirst(ec.message()));
}

namespace {
// Copies the body's bytes as they arrive (still compressed, if they are) into `sink`.
asio::awaitable<Result<void>> readRaw(Transport& t, Connection& c, ByteSink& sink, const std::string& method,
                                      const std::string& url) {
  auto& p = *c.parser_;
  auto& res = p.get();
  while (!p.is_done()) {
    auto room = sink.Prepare(kPlainChunk);
    res.body().data = room.data();
    res.body().size = room.size();
    res.body().more = true;
    auto [ec, n] = co_await http::async_read(c.stream_, c.buffer_, p, use_tuple);
    if (ec == http::error::need_buffer) ec = {};
    sink.Commit(room.size() - res.body().size);
    if (ec) co_return t.BodyError(method, url, ec);
  }
  co_return Result<void>{};
}
}  // namespace

asio::awaitable<Result<void>> Transport::ReadBody(Connection& c, ByteSink& sink, const std::string& method,
                                                  const std::string& url) {
  auto& p = *c.parser_;
  const bool gz = beast::iequals(p.get()[http::field::content_encoding], "gzip");
  auto* whole = dynamic_cast<BodyBuffer*>(&sink);
  if (!gz) {
    if (whole && p.content_length()) whole->ExpectSize(static_cast<std::size_t>(*p.content_length()));
    co_return co_await readRaw(*this, c, sink, method, url);
  }
  // A compressed body is small next to its inflated form, so take all of it first: its
  // trailer then tells the inflated size, and inflate writes once into a string reserved
  // to exactly that size (no growing, no second copy of hundreds of MB).
  BodyBuffer packed;
  if (p.content_length()) packed.ExpectSize(static_cast<std::size_t>(*p.content_length()));
  auto r = co_await readRaw(*this, c, packed, method, url);
  if (!r) co_return r;
  std::string z = packed.Take();
  if (whole && z.size() >= 18) {
    const auto* t = reinterpret_cast<const unsigned char*>(z.data() + z.size() - 4);
    std::uint64_t isize = t[0] | (t[1] << 8) | (t[2] << 16) | (std::uint64_t{t[3]} << 24);
    // Deflate never inflates more than ~1032:1; a larger claim is a damaged trailer.
    if (isize <= static_cast<std::uint64_t>(z.size()) * 1032) whole->ExpectSize(static_cast<std::size_t>(isize));
  }
  GzipDecoder decoder;
  if (!decoder.Write(z.data(), z.size(), sink)) co_return MakeError(decoder.error());
  if (!decoder.finished()) co_return MakeError("gzip: unexpected EOF");
  co_return Result<void>{};
}

Result<HttpAnswer> Transport::Do(http::verb method, const std::string& target, std::string_view body,
                                 const RequestAuth& auth, Clock::time_point deadline, bool gzip) {
  Error tls_err;
  auto tls = tlsFor(auth, tls_err);
  if (!tls) return tls_err;
  const std::string method_name(http::to_string(method));
  const std::string url = Url(target);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<Connection> conn = attempt == 0 ? takeIdle(tls) : nullptr;
    if (!conn) conn = std::make_shared<Connection>(asio::make_strand(nextExecutor()), tls);
    bool retryable = false;
    bool keep_alive = false;
    auto r = RunOn<Result<HttpAnswer>>(conn->strand_, [&, conn]() -> asio::awaitable<Result<HttpAnswer>> {
      if (!conn->connected_) {
        auto cr = co_await connect(*conn, deadline, method_name, url);
        if (!cr) co_return cr.error();
      }
      auto st = co_await sendAndReadHeader(*conn, method, target, body, auth, deadline, gzip, retryable);
      if (!st) co_return st.error();
      BodyBuffer bb;
      auto br = co_await ReadBody(*conn, bb, method_name, url);
      if (!br) co_return br.error();
      keep_alive = conn->parser_->get().keep_alive();
      HttpAnswer a;
      a.status = *st;
      a.body = bb.Take();
      co_return a;
    });
    if (!r && retryable) continue;
    if (r && keep_alive) putIdle(std::move(conn));
    return r;
  }
  return MakeError("unreachable");
}

Result<std::shared_ptr<Connection>> Transport::OpenStream(const std::string& target, const RequestAuth& auth,
                                                          Clock::time_point deadline) {
  Error tls_err;
  auto tls = tlsFor(auth, tls_err);
  if (!tls) return tls_err;
  const std::string url = Url(target);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<Connection> conn = attempt == 0 ? takeIdle(tls) : nullptr;
    if (!conn) conn = std::make_shared<Connection>(asio::make_strand(nextExecutor()), tls);
    bool retryable = false;
    auto r = RunOn<Result<void>>(conn->strand_, [&, conn]() -> asio::awaitable<Result<void>> {
      if (!conn->connected_) {
        auto cr = co_await connect(*conn, deadline, "GET", url);
        if (!cr) co_return cr.error();
      }
      auto st = co_await sendAndReadHeader(*conn, http::verb::get, target, {}, auth, deadline, false, retryable);
      if (!st) co_return st.error();
      if (*st / 100 != 2) {
        BodyBuffer bb;
        auto br = co_await ReadBody(*conn, bb, "GET", url);
        if (!br) co_return br.error();
        co_return ApiError::FromResponse(*st, bb.Take());
      }
      co_return Result<void>{};
    });
    if (!r && retryable) continue;
    if (!r) return r.error();
    return conn;
  }
  return MakeError("unreachable");
}

Result<std::shared_ptr<Connection>> Transport::Dial(const RequestAuth& auth, Clock::time_point deadline,
                                                    const std::string& url_for_errors) {
  Error tls_err;
  auto tls = tlsFor(auth, tls_err);
  if (!tls) return tls_err;
  auto conn = std::make_shared<Connection>(asio::make_strand(nextExecutor()), tls);
  auto r = RunOn<Result<void>>(conn->strand_, [&, conn]() -> asio::awaitable<Result<void>> {
    co_return co_await connect(*conn, deadline, "GET", url_for_errors);
  });
  if (!r) return r.error();
  return conn;
}

}  // namespace tavrin::kube

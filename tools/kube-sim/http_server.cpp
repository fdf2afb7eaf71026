/*
 * Serves HTTPS on the loopback address with blocking Boost.Asio/Beast I/O. `Run` accepts
 * connections and gives each one a detached thread running `serve`. `serve` reads keep-alive
 * requests and sends each one either to the admin handler (gated by its own token) or, after fault
 * lookup and authentication, to the API handler. Tokens, handlers and the TLS context are set up
 * before `Run` and are shared by all connection threads.
 */
#include "tools/kube-sim/http_server.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <iostream>
#include <thread>

#include "tools/kube-sim/api_handler.h"

namespace tavrin::sim {
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

HttpServer::HttpServer(const std::string& cert_pem, const std::string& key_pem,
                       const std::string& ca_pem, FaultInjector& faults)
    : ctx_(ssl::context::tls_server), acceptor_(ioc_), faults_(faults) {
  // Only TLS 1.2 and newer are offered.
  ctx_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  ctx_.use_certificate_chain(net::buffer(cert_pem));
  ctx_.use_private_key(net::buffer(key_pem), ssl::context::pem);
  ctx_.add_certificate_authority(net::buffer(ca_pem));
  // Ask for a client certificate but accept connections without one (tokens).
  ctx_.set_verify_mode(ssl::verify_peer);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx_.native_handle());
  (void)store;
  // The subject of the CA certificate is sent to clients as the list of accepted issuers, so that
  // clients know which certificate to present. Only the first certificate in `ca_pem` is read.
  STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
  BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
  if (X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(ca)));
    X509_free(ca);
  }
  BIO_free(bio);
  SSL_CTX_set_client_CA_list(ctx_.native_handle(), names);
}

bool HttpServer::Listen(int port, std::string& error) {
  boost::system::error_code ec;
  // Port 0 lets the OS choose a free port; `port_` records the port that was actually bound.
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  port_ = acceptor_.local_endpoint().port();
  return true;
}

void HttpServer::Run() {
  while (true) {
    boost::system::error_code ec;
    tcp::socket sock(ioc_);
    acceptor_.accept(sock, ec);
    if (ec) {
      // `operation_aborted` means the acceptor was closed, which ends the loop; other accept
      // errors are retried after a 10 ms pause.
      if (ec == net::error::operation_aborted) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Detached threads capture `this`, so the server must outlive every open connection.
    std::thread([this, s = std::move(sock)]() mutable { serve(std::move(s)); }).detach();
  }
}

// A Bearer header takes priority over a client certificate. Without one, the certificate must have
// passed chain verification, and its common name (up to 255 bytes) becomes the user name.
bool HttpServer::authenticate(TlsStream& stream, Exchange& ex) {
  auto auth = ex.req()[http::field::authorization];
  if (auth.starts_with("Bearer ")) {
    auto it = tokens_.find(std::string(auth.substr(7)));
    if (it != tokens_.end()) {
      ex.user = it->second;
      return true;
    }
    return false;  // a wrong token fails even with a certificate, as the API server does
  }
  X509* peer = SSL_get1_peer_certificate(stream.native_handle());
  if (!peer) return false;
  bool ok = SSL_get_verify_result(stream.native_handle()) == X509_V_OK;
  char cn[256] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
  X509_free(peer);
  if (!ok) return false;
  ex.user = {cn, true};
  return true;
}

void HttpServer::serve(tcp::socket sock) {
  boost::system::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  TlsStream stream(std::move(sock), ctx_);
  stream.handshake(ssl::stream_base::server, ec);
  if (ec) return;
  boost::beast::flat_buffer buf;
  while (true) {
    http::request_parser<http::string_body> parser;
    // Requests with a larger body or larger headers fail the read, which closes the connection.
    parser.body_limit(64 * 1024 * 1024);
    parser.header_limit(64 * 1024);
    http::read(stream, buf, parser, ec);
    if (ec) break;
    Request req = parser.release();
    Exchange ex(stream, req);
    try {
      std::string path(req.target().substr(0, req.target().find('?')));
      // Admin paths skip fault injection and normal authentication; only an exact match with the
      // admin bearer token gets through.
      if (path.starts_with("/sim-admin/")) {
        auto auth = req[http::field::authorization];
        if (admin_ && auth == "Bearer " + admin_token_) {
          admin_(ex);
        } else {
          ApiHandler::SendStatus(ex, 401, "Unauthorized", "Unauthorized");
        }
      } else {
        // The fault for this path is taken before authentication, so an injected delay also
        // applies to requests that then get 401.
        auto fault = faults_.Take(path);
        if (fault && fault->latency_ms > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(fault->latency_ms));
        if (!authenticate(stream, ex)) {
          ApiHandler::SendStatus(ex, 401, "Unauthorized", "Unauthorized");
        } else if (fault && fault->status > 0) {
          ApiHandler::SendStatus(ex, fault->status,
                                 fault->status == 500 ? "InternalError" : "",
                                 fault->status == 500
                                     ? "Internal error occurred: injected fault"
                                     : "injected fault");
        } else {
          // With no injected status, the fault can still tell the API handler to cut the response
          // short via `drop_after`.
          if (fault) ex.drop_after = fault->drop_after;
          api_(ex);
        }
      }
    } catch (const std::exception& e) {
      // Once part of a response is on the wire, a 500 can no longer be sent cleanly, so the
      // connection is dropped instead.
      if (!ex.sent())
        ApiHandler::SendStatus(ex, 500, "InternalError",
                               std::string("Internal error occurred: ") + e.what());
      else
        break;
    }
    if (!ex.keep_alive()) break;
  }
  stream.shutdown(ec);
  stream.next_layer().close(ec);
}

}  // namespace tavrin::sim

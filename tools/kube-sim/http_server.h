#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <functional>
#include <map>
#include <string>

#include "tools/kube-sim/exchange.h"
#include "tools/kube-sim/fault_injector.h"

namespace tavrin::sim {

// HTTPS listener on 127.0.0.1: one thread per connection, blocking I/O. Authenticates each
// request (client certificate or bearer token), applies faults, then hands it to the API or
// to the admin handler.
class HttpServer {
 public:
  using Handler = std::function<void(Exchange&)>;

  HttpServer(const std::string& cert_pem, const std::string& key_pem, const std::string& ca_pem,
             FaultInjector& faults);
  bool Listen(int port, std::string& error);
  int port() const { return port_; }
  void AddToken(const std::string& token, User user) { tokens_[token] = std::move(user); }
  void SetAdmin(const std::string& token, Handler h) {
    admin_token_ = token;
    admin_ = std::move(h);
  }
  void SetApi(Handler h) { api_ = std::move(h); }
  // Accepts until the process ends.
  void Run();

 private:
  void serve(boost::asio::ip::tcp::socket sock);
  bool authenticate(TlsStream& stream, Exchange& ex);

  boost::asio::io_context ioc_;
  boost::asio::ssl::context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  FaultInjector& faults_;
  std::map<std::string, User> tokens_;
  std::string admin_token_;
  Handler admin_, api_;
  int port_ = 0;
};

}  // namespace tavrin::sim

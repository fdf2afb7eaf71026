#pragma once
#include <map>
#include <memory>
#include <string>

namespace tavrin::testing {

// A tiny HTTPS client for the simulator's own tests (one request per connection).
class SimTestClient {
 public:
  struct Response {
    int status = 0;
    std::string body;  // decompressed
    std::map<std::string, std::string> headers;
    bool cut = false;  // connection ended before the whole body
  };
  SimTestClient(int port, std::string ca_file, std::string token)
      : port_(port), ca_file_(std::move(ca_file)), token_(std::move(token)) {}
  Response Call(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& content_type = "application/json",
                std::map<std::string, std::string> headers = {}) const;
  Response Get(const std::string& target) const { return Call("GET", target); }

  // A WebSocket (exec) connection: the 101 answer's status and subprotocol, then frames.
  class WebSocket {
   public:
    virtual ~WebSocket() = default;
    int status = 0;
    std::string protocol;
    std::string refusal;  // body of a non-101 answer
    virtual bool Send(unsigned char channel, const std::string& data) = 0;
    // Next data frame: channel byte and the rest. False on close or after timeout_ms.
    virtual bool Read(unsigned char& channel, std::string& data, int timeout_ms) = 0;
  };
  std::unique_ptr<WebSocket> OpenWebSocket(const std::string& target, const std::string& protocols) const;

  // The token of a kubeconfig user entry.
  static std::string TokenOf(const std::string& kubeconfig, const std::string& user);

 private:
  int port_;
  std::string ca_file_;
  std::string token_;
};

}  // namespace tavrin::testing

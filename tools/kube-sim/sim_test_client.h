#pragma once
#include <map>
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

  // The token of a kubeconfig user entry.
  static std::string TokenOf(const std::string& kubeconfig, const std::string& user);

 private:
  int port_;
  std::string ca_file_;
  std::string token_;
};

}  // namespace tavrin::testing

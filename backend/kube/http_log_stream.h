#pragma once
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/kube/connection.h"
#include "backend/kube/gzip_decoder.h"
#include "backend/kube/log_stream.h"
#include "backend/kube/transport.h"

namespace tavrin::kube {

// A pod's log as the body of an open HTTP answer, read piece by piece as it arrives.
class HttpLogStream : public LogStream {
 public:
  HttpLogStream(std::shared_ptr<Transport> transport, std::shared_ptr<Connection> conn, std::string url,
                Clock::time_point deadline);
  ~HttpLogStream() override;

  Result<std::size_t> Read(char* buf, std::size_t n) override;
  std::string_view Buffered() const override {
    return std::string_view(pending_).substr(std::min(pending_off_, pending_.size()));
  }
  void Cancel() override;

 private:
  struct Step {
    std::size_t got = 0;
    bool done = false;
    boost::system::error_code ec;
  };

  std::shared_ptr<Transport> transport_;  // first: the connection must go before the io threads
  std::shared_ptr<Connection> conn_;
  std::string url_;
  Clock::time_point deadline_;
  std::atomic<bool> cancelled_{false};
  bool ended_ = false;
  std::optional<Error> failed_;
  std::optional<GzipDecoder> gzip_;
  std::vector<char> raw_;
  std::string pending_;
  std::size_t pending_off_ = 0;
};

}  // namespace tavrin::kube

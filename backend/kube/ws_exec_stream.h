#pragma once
#include <atomic>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/kube/authenticator.h"
#include "backend/kube/connection.h"
#include "backend/kube/exec_stream.h"
#include "backend/kube/transport.h"

namespace tavrin::kube {

// An exec session on a WebSocket of its own (never pooled). Not bounded by the request
// time-out once open; the caller bounds it.
class WsExecStream : public ExecStream {
 public:
  // Dials, upgrades and agrees on v5 or v4 of the channel protocol; connect_deadline bounds
  // only the opening.
  static Result<std::unique_ptr<ExecStream>> Open(std::shared_ptr<Transport> transport, const std::string& target,
                                                  const RequestAuth& auth, Clock::time_point connect_deadline);
  ~WsExecStream() override;

  Result<void> WriteStdin(std::string_view bytes) override;
  Result<void> Resize(std::uint16_t width, std::uint16_t height) override;
  Result<bool> ReadOutput(std::string& out) override;
  Result<void> Finish() override;
  void Cancel() override;

  const std::string& protocol() const { return protocol_; }

 private:
  WsExecStream(std::shared_ptr<Transport> transport, std::shared_ptr<Connection> conn);
  Result<void> send(std::string frame);

  std::shared_ptr<Transport> transport_;
  std::shared_ptr<Connection> conn_;
  boost::beast::websocket::stream<Connection::Stream&> ws_;
  std::string protocol_;
  std::atomic<bool> cancelled_{false};
  std::mutex write_mu_;  // one write in flight at a time, as the WebSocket requires
  boost::beast::flat_buffer read_buf_;
  bool ended_ = false;
  bool status_seen_ = false;
  std::optional<Error> status_error_;
  std::optional<Error> read_error_;
};

}  // namespace tavrin::kube

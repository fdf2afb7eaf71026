#pragma once
// Browser mode: no window. The page, a bridge endpoint and the stream routes share one
// loopback port of the streaming server: the server checks the token and the Host header,
// then hands every request that is not a stream route to this shell.
//   GET  /                        the page, with the bridge shim inlined before its scripts
//   GET  /<file>                  the page's files
//   POST /bridge/<service>/<m>    body: the JSON array of arguments; 200 with the envelope,
//                                 or 400 with the bridge's error text
// Run prints http://127.0.0.1:PORT/?token=... as one line and then serves until Stop.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>

#include "backend/services/http_service.h"
#include "backend/shell/shell.h"
#include "backend/shell/worker_pool.h"

namespace tavrin::shell {

class BrowserShell : public Shell {
 public:
  BrowserShell(services::httpsrvService& server, int port, std::ostream& out);
  ~BrowserShell() override;

  // Runs the start-up hook, then starts serving; returns after Stop, or at once on failure.
  Status Run(const ShellOptions& options) override;
  void Stop();
  int Port() const { return port_; }

  // The request handling, public for tests.
  void Handle(services::httpsrvService::Request req, services::httpsrvService::Reply reply);

 private:
  services::httpsrvService::Response text(unsigned version, int status, std::string body) const;

  services::httpsrvService& server_;
  int requested_port_;
  int port_ = 0;
  std::ostream& out_;
  ShellOptions options_;
  std::string index_;  // the page document with the shim inlined
  std::shared_ptr<WorkerPool> pool_;
  std::mutex lock_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
};

}  // namespace tavrin::shell

#pragma once
#include <string>

#include "tools/kube-sim/api_handler.h"

namespace tavrin::sim {

// Exec over WebSocket (v5/v4.channel.k8s.io): runs the command in a pseudo-terminal on this
// machine, in a scratch folder, and reports the exit status on the status channel.
class ExecSession {
 public:
  static void Install(ApiHandler& api, const std::string& scratch_dir);
};

}  // namespace tavrin::sim

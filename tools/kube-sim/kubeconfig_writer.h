#pragma once
#include <string>

#include "tools/kube-sim/cert_authority.h"

namespace tavrin::sim {

// Secrets and paths the kubeconfig refers to; made once at start.
struct SimCredentials {
  std::string admin_token;     // sim-token
  std::string file_token;      // sim-files (tokenFile)
  std::string exec_token;      // sim-exec (exec plugin)
  std::string viewer_token;    // sim-restricted
  std::string down_token;      // sim-down
  std::string sim_admin_token; // the simulator's own admin endpoint
};

// Writes the kubeconfig and, beside it, the CA, client certificates, keys and token files.
class KubeconfigWriter {
 public:
  static SimCredentials MakeCredentials();
  static bool Write(const std::string& path, int port, int closed_port, CertAuthority& ca,
                    const SimCredentials& creds, const std::string& self_binary,
                    std::string& error);
};

}  // namespace tavrin::sim

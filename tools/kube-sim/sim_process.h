#pragma once
// Test helper: starts the kube-sim binary on a free loopback port and stops it again.
// Lives with the simulator and shares no code with backend/kube.

#include <string>
#include <vector>

namespace tavrin::testing {

class SimProcess {
 public:
  // Extra command-line flags for kube-sim, e.g. {"--pods", "100", "--log-rate", "50"}.
  explicit SimProcess(std::vector<std::string> extra_args = {});
  ~SimProcess();  // kills the simulator and removes its scratch folder
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return pid_ > 0 && port_ > 0; }
  int port() const { return port_; }
  // The kubeconfig the simulator wrote (contexts sim, sim-token, sim-files, sim-exec, ...).
  const std::string& kubeconfig() const { return kubeconfig_; }
  // Scratch folder holding the kubeconfig, certificates and token files.
  const std::string& dir() const { return dir_; }
  // Token of the admin/fault endpoint.
  const std::string& admin_token() const { return admin_token_; }
  // "https://127.0.0.1:PORT"
  std::string server() const;

  // Admin call (faults, log rates...): POST path with a JSON body; returns the HTTP status.
  int Admin(const std::string& path, const std::string& json_body) const;

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string dir_;
  std::string kubeconfig_;
  std::string admin_token_;
};

// Path of the kube-sim binary (set at build time).
std::string SimBinaryPath();
// Path of the reference kubectl 1.33, or "" when the machine has none.
std::string Kubectl133Path();

}  // namespace tavrin::testing

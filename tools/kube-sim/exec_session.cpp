#include "tools/kube-sim/exec_session.h"

namespace tavrin::sim {

void ExecSession::Install(ApiHandler& api, const std::string& scratch_dir) {
  (void)api;
  (void)scratch_dir;
}

}  // namespace tavrin::sim

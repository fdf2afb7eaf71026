#pragma once
// Turns one context of a loaded kubeconfig into a RestConfig, without ever asking the
// user anything. Error texts follow the Kubernetes client's wording and never carry a secret.

#include <string>

#include "backend/kube/kube_error.h"
#include "backend/kube/kubeconfig.h"
#include "backend/kube/rest_config.h"

namespace tavrin::kube {

// Explicit choices that win over what the selected context says; empty fields leave the
// context's own value in place.
struct KubeconfigOverrides {
  std::string cluster;
  std::string user;
  std::string namespace_;
};

class RestConfigBuilder {
 public:
  // `context` empty selects the file's current-context.
  static Result<RestConfig> Build(const Kubeconfig& config, const std::string& context,
                                  const KubeconfigOverrides& overrides = {});
};

}  // namespace tavrin::kube

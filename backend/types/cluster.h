#pragma once
#include <string>

namespace tavrin::types {

// One usable cluster of the registry, named by its kubeconfig context.
struct Cluster {
  std::string ContextName;

  // {"contextName":"..."}
  void AppendJson(std::string& out) const;
};

}  // namespace tavrin::types

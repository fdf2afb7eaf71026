#pragma once
// The few facts of a pod list that the deployment log stream needs.

#include <string>
#include <vector>

#include "backend/kube/kube_error.h"

namespace tavrin::services {

struct PodContainers {
  std::string name;
  std::vector<std::string> containers;       // spec order
  std::vector<std::string> init_containers;  // spec order
};

// body: a PodList as the API server sent it, items in the server's order.
kube::Result<std::vector<PodContainers>> ParsePodList(const std::string& body);

}  // namespace tavrin::services

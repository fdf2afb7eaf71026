#pragma once
// Produces kubectl-describe-style text for one object. One describer per kind, found by
// API group and kind.

#include <memory>
#include <string>
#include <string_view>

#include "backend/kube/kube_error.h"
#include "backend/kube/rest_config.h"

namespace tavrin::describe {

class Describer {
 public:
  virtual ~Describer() = default;
  // Reads the object (and the related objects its kind needs) and formats it.
  // Events are never shown.
  virtual kube::Result<std::string> Describe(std::string_view ns, std::string_view name) = 0;
};

// nullptr when there is no describer for (group, kind) or no client can be built from the config.
std::unique_ptr<Describer> DescriberFor(std::string_view group, std::string_view kind,
                                        const kube::RestConfig& config);

}  // namespace tavrin::describe

#pragma once
#include <string>

#include "tools/kube-sim/object_store.h"
#include "tools/kube-sim/resource_table.h"

namespace tavrin::sim {

// Server-side printing: the meta.k8s.io/v1 Table that `kubectl get` asks for, with the columns
// the real API server prints for each kind.
class TablePrinter {
 public:
  static bool Wants(const std::string& accept);
  static std::string Render(const ResourceInfo& info, const ListPage& page,
                            const std::string& continue_token, const std::string& include_object);
  static std::string RenderOne(const ResourceInfo& info, const std::string& text,
                               const std::string& include_object, bool with_columns = true);
  // "5d", "3h12m", "45s": the API server's short age.
  static std::string HumanDuration(int64_t seconds);
};

}  // namespace tavrin::sim

#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::sim {

// One API resource the simulator serves, as discovery lists it.
struct ResourceInfo {
  std::string group;    // "" for the core group
  std::string version;
  std::string plural;
  std::string singular;
  std::string kind;
  bool namespaced = true;
  std::vector<std::string> short_names;
  std::vector<std::string> verbs;

  std::string apiVersion() const { return group.empty() ? version : group + "/" + version; }
  // "deployments.apps", "pods": the form used in error messages.
  std::string qualified() const { return group.empty() ? plural : plural + "." + group; }
};

class ResourceTable {
 public:
  static const std::vector<ResourceInfo>& All();
  static const ResourceInfo* Find(std::string_view group, std::string_view version,
                                  std::string_view plural);
  static const ResourceInfo* ByPlural(std::string_view plural);
  static const ResourceInfo* ByKind(std::string_view kind);
};

}  // namespace tavrin::sim

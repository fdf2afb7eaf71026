#pragma once
#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/kube-sim/object_store.h"

namespace tavrin::sim {

// The little bit of control-plane behaviour the simulator needs: replica sets and pods behind
// deployments and stateful sets, graceful pod deletion, garbage collection of owned objects.
class ClusterController {
 public:
  ClusterController(ObjectStore& store, std::chrono::milliseconds grace);
  ~ClusterController();
  void StartTicker();

  // A running pod made from a pod template (status filled in as the kubelet would).
  boost::json::object PodFromTemplate(const boost::json::object& tmpl, const std::string& ns,
                                      const std::string& name, const boost::json::array& owners);
  // Fills a pod's status as running on a node (used for created pods too).
  void MakeRunning(boost::json::object& pod);
  // Adds managedFields the way a real API server keeps them.
  static void AddManagedFields(boost::json::object& obj, const std::string& manager,
                               const std::string& subresource = "");

  void ReconcileDeployment(const std::string& ns, const std::string& name);
  void ReconcileStatefulSet(const std::string& ns, const std::string& name);

  // Deletes an object. Pods turn Terminating and go after the grace period (0 = at once).
  // Returns the object as the DELETE answer shows it, or nullopt when missing.
  std::optional<boost::json::object> Delete(const std::string& resource, const std::string& ns,
                                            const std::string& name, std::optional<int64_t> grace,
                                            const std::string& propagation);
  // After a create/update from the API: keep owned objects in step.
  void AfterWrite(const std::string& resource, const std::string& ns, const std::string& name);
  void Tick();

  static std::string TemplateHash(const boost::json::object& tmpl);
  std::string nodeFor(const std::string& name) const;

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::string ns, name;
  };
  void deleteOwned(const std::string& owner_uid, const std::string& ns);
  void updateDeploymentStatus(const std::string& ns, const std::string& name);

  ObjectStore& store_;
  std::chrono::milliseconds grace_;
  std::recursive_mutex mu_;
  std::vector<Pending> pending_;
  std::atomic<bool> stop_{false};
  std::thread ticker_;
  uint64_t counter_ = 0;
};

}  // namespace tavrin::sim

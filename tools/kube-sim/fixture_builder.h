#pragma once
#include <boost/json.hpp>

#include <string>

#include "tools/kube-sim/cluster_controller.h"
#include "tools/kube-sim/object_store.h"

namespace tavrin::sim {

// The deterministic demo cluster every test runs against, bulk pods for benchmarks, and extra
// objects loaded from a folder of YAML/JSON files.
class FixtureBuilder {
 public:
  FixtureBuilder(ObjectStore& store, ClusterController& controller);
  void Build();
  void AddBulkPods(int count);
  // Loads every .yaml/.yml/.json file of dir (multi-document YAML and List kinds included).
  bool LoadDir(const std::string& dir, std::string& error);
  // Stores one object given with kind/apiVersion; fills uid, timestamps and pod status.
  bool Add(boost::json::object obj, std::string& error);

 private:
  void put(const std::string& resource, boost::json::object obj);
  boost::json::object meta(const std::string& ns, const std::string& name, double hours_ago);

  ObjectStore& store_;
  ClusterController& controller_;
};

}  // namespace tavrin::sim

#pragma once
#include "tools/kube-sim/exchange.h"
#include "tools/kube-sim/fault_injector.h"
#include "tools/kube-sim/log_source.h"
#include "tools/kube-sim/object_store.h"

namespace tavrin::sim {

// The token-protected /sim-admin/ endpoint through which tests steer the simulator.
class AdminHandler {
 public:
  AdminHandler(FaultInjector& faults, LogSource& logs, ObjectStore& store)
      : faults_(faults), logs_(logs), store_(store) {}
  void Handle(Exchange& ex);

 private:
  FaultInjector& faults_;
  LogSource& logs_;
  ObjectStore& store_;
};

}  // namespace tavrin::sim

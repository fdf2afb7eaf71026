/*
 * Holds mutex-guarded faults; Take returns the first, in insertion order, whose prefix starts the
 * path. A positive times counts down and removes the fault at zero; otherwise it stays.
 */
#include "tools/kube-sim/fault_injector.h"

namespace tavrin::sim {

void FaultInjector::Add(Fault f) {
  std::lock_guard lk(mu_);
  faults_.push_back(std::move(f));
}

void FaultInjector::Clear() {
  std::lock_guard lk(mu_);
  faults_.clear();
}

std::optional<FaultInjector::Fault> FaultInjector::Take(const std::string& path) {
  std::lock_guard lk(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!path.starts_with(it->prefix)) continue;
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

}  // namespace tavrin::sim

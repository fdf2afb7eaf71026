#include "backend/services/cancel_scope.h"

namespace tavrin::services {

std::uint64_t CancelScope::Add(std::function<void()> cancel) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!cancelled_) {
      std::uint64_t id = next_id_++;
      actions_.emplace(id, std::move(cancel));
      return id;
    }
  }
  cancel();
  return 0;
}

void CancelScope::Remove(std::uint64_t id) {
  // Cancel runs the actions under the lock, so once Remove holds it no action of this id
  // is running or will run.
  std::lock_guard<std::mutex> g(lock_);
  actions_.erase(id);
}

void CancelScope::Cancel() {
  // The actions only flag their streams (LogStream::Cancel / ExecStream::Cancel are quick
  // and thread-safe), so running them under the lock is cheap and keeps Remove simple.
  std::lock_guard<std::mutex> g(lock_);
  if (cancelled_) return;
  cancelled_ = true;
  for (auto& [id, a] : actions_) a();
  actions_.clear();
}

bool CancelScope::Cancelled() const {
  std::lock_guard<std::mutex> g(lock_);
  return cancelled_;
}

}  // namespace tavrin::services

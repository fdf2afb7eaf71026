#pragma once
// A cancellable group of kube streams: cancelling it aborts every stream registered and not
// yet removed, and any registered later at once. Cancel may be called any number of times,
// from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tavrin::services {

class CancelScope {
 public:
  // Registers a cancel action and returns its id for Remove; when the scope is already
  // cancelled the action runs at once and the id is 0.
  std::uint64_t Add(std::function<void()> cancel);
  // Call before the stream the action refers to goes away.
  void Remove(std::uint64_t id);
  void Cancel();
  bool Cancelled() const;

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void()>> actions_;
};

}  // namespace tavrin::services

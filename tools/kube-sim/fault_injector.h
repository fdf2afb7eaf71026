#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::sim {

// Faults set by tests through the admin endpoint, each for requests whose path starts with a
// prefix: added latency, an error status, or a connection cut after some body bytes.
class FaultInjector {
 public:
  struct Fault {
    std::string prefix;
    int latency_ms = 0;
    int status = 0;         // 0 = answer normally
    long drop_after = -1;   // body bytes before the connection is cut; -1 = never
    int times = -1;         // how many requests it applies to; -1 = until cleared
  };
  void Add(Fault f);
  void Clear();
  // The first fault matching path, consuming one of its uses.
  std::optional<Fault> Take(const std::string& path);

 private:
  std::mutex mu_;
  std::vector<Fault> faults_;
};

}  // namespace tavrin::sim

#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::sim {

// Deterministic container log lines: the same pod and container always give the same text.
// Tests may replace a container's lines (e.g. with invalid UTF-8 or very long lines).
class LogSource {
 public:
  explicit LogSource(double lines_per_second);

  // Lines already written when the simulator started (without timestamps, with "\n").
  std::vector<std::string> History(const std::string& ns, const std::string& pod,
                                   const std::string& container, bool previous, bool finished);
  // Line number seq of the live part, written while following.
  std::string Live(const std::string& ns, const std::string& pod, const std::string& container,
                   uint64_t seq);
  // Time stamp of history line i of n.
  std::chrono::system_clock::time_point HistoryTime(size_t i, size_t n) const;

  void SetOverride(const std::string& ns, const std::string& pod, const std::string& container,
                   std::vector<std::string> lines, bool live);
  void ClearOverrides();
  double rate() const { return rate_.load(); }
  void set_rate(double r) { rate_.store(r); }

 private:
  struct Override {
    std::vector<std::string> lines;
    bool live = false;  // the live part repeats these lines too
  };
  std::optional<Override> find(const std::string& ns, const std::string& pod,
                               const std::string& container);
  std::string line(const std::string& pod, const std::string& container, uint64_t n, bool live);

  std::atomic<double> rate_;
  std::chrono::system_clock::time_point start_;
  std::mutex mu_;
  std::map<std::string, Override> overrides_;
};

}  // namespace tavrin::sim

/*
 * Produces container log text without storing it. Each line is derived from a hash of pod,
 * container and line number, so the same inputs always give the same text. History returns the
 * lines written before start-up, and Live returns numbered lines for following. Both can be
 * replaced per namespace, pod and container by overrides, which sit in a map guarded by mu_.
 */
#include "tools/kube-sim/log_source.h"

#include "tools/kube-sim/json_util.h"

namespace tavrin::sim {
namespace {

// Running containers get 200 lines of history and finished ones get 30, followed by a "done" line.
constexpr size_t kHistoryLines = 200;
constexpr size_t kFinishedLines = 30;

// Both tables are indexed modulo 8 in line(), so each must keep exactly eight entries.
const char* kPaths[] = {"/", "/api/cart", "/api/products", "/healthz", "/static/app.js",
                        "/api/orders", "/login", "/metrics"};
const char* kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "INFO", "WARN", "INFO", "ERROR"};

}  // namespace

LogSource::LogSource(double lines_per_second)
    : rate_(lines_per_second), start_(std::chrono::system_clock::now()) {}

// Line i of n is placed n−i seconds before start, plus a sub-second offset. For i=200, n=200 this
// gives start plus 583800 µs, since 200·7919 mod 1000000 = 583800.
std::chrono::system_clock::time_point LogSource::HistoryTime(size_t i, size_t n) const {
  return start_ - std::chrono::seconds(static_cast<int64_t>(n - i)) +
         std::chrono::microseconds(static_cast<int64_t>((i * 7919) % 1000000));
}

std::string LogSource::line(const std::string& pod, const std::string& container, uint64_t n,
                            bool live) {
  // Separate bit fields of one hash choose the path, the level, a 1-in-10 chance of a 404, and a
  // duration of 0 to 249 ms.
  uint64_t h = JsonUtil::Fnv(pod + "/" + container + "#" + std::to_string(n));
  const char* path = kPaths[h % 8];
  const char* level = kLevels[(h >> 8) % 8];
  int status = (h >> 16) % 10 == 0 ? 404 : 200;
  int ms = static_cast<int>((h >> 24) % 250);
  std::string text;
  // Lines numbered 3, 10, 17 and so on get an ANSI colour code chosen by the level's first letter.
  if (n % 7 == 3) {
    // Some lines carry colour codes, as many real programs write them.
    const char* colour = level[0] == 'E' ? "\x1b[31m" : level[0] == 'W' ? "\x1b[33m" : "\x1b[32m";
    text = std::string(colour) + level + "\x1b[0m " + container + ": " +
           (live ? "live" : "line") + " " + std::to_string(n) + " GET " + path + " " +
           std::to_string(status) + " " + std::to_string(ms) + "ms";
  } else {
    text = std::string(level) + " " + container + ": " + (live ? "live" : "line") + " " +
           std::to_string(n) + " GET " + path + " " + std::to_string(status) + " " +
           std::to_string(ms) + "ms";
  }
  return text + "\n";
}

std::optional<LogSource::Override> LogSource::find(const std::string& ns, const std::string& pod,
                                                   const std::string& container) {
  std::lock_guard lk(mu_);
  auto it = overrides_.find(ns + "/" + pod + "/" + container);
  if (it == overrides_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> LogSource::History(const std::string& ns, const std::string& pod,
                                            const std::string& container, bool previous,
                                            bool finished) {
  // An override replaces only the current history. Previous-container logs are always generated.
  if (auto o = find(ns, pod, container); o && !previous) return o->lines;
  std::vector<std::string> out;
  size_t n = finished ? kFinishedLines : kHistoryLines;
  // The "@previous" suffix changes the hash input, so the previous container's lines differ from
  // the current ones.
  std::string key = previous ? container + "@previous" : container;
  for (size_t i = 1; i <= n; ++i) out.push_back(line(pod, key, i, false));
  if (previous) out.push_back("FATAL " + container + ": connection refused, exiting\n");
  if (finished && !previous) out.push_back(container + ": done\n");
  return out;
}

std::string LogSource::Live(const std::string& ns, const std::string& pod,
                            const std::string& container, uint64_t seq) {
  // A live override cycles through its lines, with seq wrapping modulo their count. An override
  // that is not live, or has no lines, leaves live output generated.
  if (auto o = find(ns, pod, container); o && o->live && !o->lines.empty())
    return o->lines[seq % o->lines.size()];
  return line(pod, container, seq, true);
}

void LogSource::SetOverride(const std::string& ns, const std::string& pod,
                            const std::string& container, std::vector<std::string> lines,
                            bool live) {
  // Every stored line ends in exactly one added newline when one is missing, matching what History
  // and Live return. This runs before the lock is taken.
  for (auto& l : lines)
    if (l.empty() || l.back() != '\n') l += '\n';
  std::lock_guard lk(mu_);
  overrides_[ns + "/" + pod + "/" + container] = {std::move(lines), live};
}

void LogSource::ClearOverrides() {
  std::lock_guard lk(mu_);
  overrides_.clear();
}

}  // namespace tavrin::sim

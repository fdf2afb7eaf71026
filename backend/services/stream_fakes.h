/*
 * Test doubles for the streaming backend. FakeBackend maps context names to FakeCluster objects,
 * whose ListPods answers per label selector and whose StreamLogs and Exec hand out FakeLog and
 * FakeExec streams. A FakeLog plays a LogScript's chunks and then ends, fails or blocks until
 * Cancel, with shared LogStats counting opened, live and cancelled streams. A FakeExec queues a
 * prompt, echoes each stdin write as output, ends on input containing "exit\r" and records stdin
 * and resizes in a shared ExecRecord. Tests set the cluster fields before use; server threads fill
 * the request logs under the lock, and tests read them through the copying getters.
 */
#pragma once
// Scriptable clusters for the streaming server's tests: log streams that end, fail or
// follow until cancelled, pod lists per selector, and an exec stream that behaves like a
// small terminal (echoes input, ends on "exit").

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend/services/stream_backend.h"

namespace tavrin::services::testing {

inline kube::Result<std::size_t> Count(std::size_t n) {
  // Builds a successful byte count; in_place_value selects the value side of the Result.
  return kube::Result<std::size_t>(boost::system::in_place_value, n);
}

struct LogScript {
  enum class End { kNormal, kError, kFollow };
  std::vector<std::string> chunks;
  End end = End::kFollow;
  // Error used by kError scripts; MakeScript keeps it when passed an empty error.
  std::string error = "context deadline exceeded";
  std::string open_error;  // StreamLogs fails with it when set
};

// An empty error argument keeps the default message, so a kError script needs only chunks and the
// end.
inline LogScript MakeScript(std::vector<std::string> chunks, LogScript::End end, std::string error = "",
                            std::string open_error = "") {
  LogScript s;
  s.chunks = std::move(chunks);
  s.end = end;
  if (!error.empty()) s.error = std::move(error);
  s.open_error = std::move(open_error);
  return s;
}

// Shared counters the tests look at.
struct LogStats {
  std::atomic<int> opened{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> live{0};
};

class FakeLog : public kube::LogStream {
 public:
  FakeLog(LogScript script, std::shared_ptr<LogStats> stats) : script_(std::move(script)), stats_(std::move(stats)) {
    // opened only grows and live drops again in the destructor, so tests can check that every
    // stream was released.
    ++stats_->opened;
    ++stats_->live;
  }
  ~FakeLog() override { --stats_->live; }

  kube::Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::unique_lock<std::mutex> g(lock_);
    if (cancelled_) return kube::MakeError("context canceled");
    if (next_ < script_.chunks.size()) {
      std::string& c = script_.chunks[next_];
      // Copies at most n bytes of the current chunk and keeps the offset, so a small buffer reads
      // a chunk over several calls. With chunk "abcde" and n = 2, the reads return "ab", "cd" and
      // "e", then the end.
      std::size_t k = std::min(n, c.size() - offset_);
      std::memcpy(buf, c.data() + offset_, k);
      offset_ += k;
      if (offset_ == c.size()) {
        ++next_;
        offset_ = 0;
      }
      return Count(k);
    }
    // After the last chunk, kNormal reports 0 bytes as the end of the stream, kError fails with
    // the script's error and kFollow blocks.
    switch (script_.end) {
      case LogScript::End::kNormal:
        return Count(0);
      case LogScript::End::kError:
        return kube::MakeError(script_.error);
      case LogScript::End::kFollow:
        break;
    }
    // Follow mode holds the reader until Cancel, as a followed log waits for new lines.
    cv_.wait(g, [&] { return cancelled_; });
    return kube::MakeError("context canceled");
  }

  void Cancel() override {
    {
      std::lock_guard<std::mutex> g(lock_);
      // A second Cancel is not counted, so cancelled counts streams rather than calls.
      if (cancelled_) return;
      cancelled_ = true;
    }
    ++stats_->cancelled;
    cv_.notify_all();
  }

 private:
  LogScript script_;
  std::shared_ptr<LogStats> stats_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::size_t next_ = 0, offset_ = 0;
};

// A shell in a terminal: echoes what it is typed, records sizes, ends on "exit\r".
struct ExecRecord {
  std::mutex lock;
  std::string stdin_bytes;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;  // width, height
  std::atomic<int> cancelled{0};
};

class FakeExec : public kube::ExecStream {
 public:
  FakeExec(std::shared_ptr<ExecRecord> rec, std::string finish_error)
      : rec_(std::move(rec)), finish_error_(std::move(finish_error)) {
    // Output starts with a prompt, so a client sees output before typing anything.
    out_.push_back("$ ");
  }
  kube::Result<void> WriteStdin(std::string_view bytes) override {
    {
      // Every write is recorded, even one refused after the stream ended.
      std::lock_guard<std::mutex> g(rec_->lock);
      rec_->stdin_bytes.append(bytes);
    }
    std::lock_guard<std::mutex> g(lock_);
    if (ended_) return kube::MakeError("stream ended");
    out_.push_back(std::string(bytes));
    // The echo is queued before ended_ is set, so the "exit\r" input is still read out before
    // ReadOutput reports the end.
    if (std::string_view(bytes).find("exit\r") != std::string_view::npos) ended_ = true;
    cv_.notify_all();
    return {};
  }
  kube::Result<void> Resize(std::uint16_t width, std::uint16_t height) override {
    std::lock_guard<std::mutex> g(rec_->lock);
    rec_->sizes.emplace_back(width, height);
    return {};
  }
  kube::Result<bool> ReadOutput(std::string& out) override {
    std::unique_lock<std::mutex> g(lock_);
    // Queued output is drained first. The result is true with data, false once ended with nothing
    // queued, and an error only when cancelled with nothing queued.
    cv_.wait(g, [&] { return !out_.empty() || ended_ || cancelled_; });
    if (!out_.empty()) {
      out = std::move(out_.front());
      out_.pop_front();
      return kube::Result<bool>(boost::system::in_place_value, true);
    }
    if (cancelled_) return kube::MakeError("stream canceled");
    return kube::Result<bool>(boost::system::in_place_value, false);
  }
  kube::Result<void> Finish() override {
    // Reports how the shell ended, failing with finish_error_ when the cluster was given one.
    if (!finish_error_.empty()) return kube::MakeError(finish_error_);
    return {};
  }
  void Cancel() override {
    // Counted on every call, unlike FakeLog's Cancel.
    ++rec_->cancelled;
    std::lock_guard<std::mutex> g(lock_);
    cancelled_ = true;
    cv_.notify_all();
  }

 private:
  std::shared_ptr<ExecRecord> rec_;
  std::string finish_error_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::string> out_;
  bool ended_ = false;
  bool cancelled_ = false;
};

class FakeCluster : public StreamCluster {
 public:
  std::mutex lock;
  // Error entries are checked first; a selector with neither entry gets an empty PodList.
  std::map<std::string, std::string> lists;        // selector -> PodList body
  std::map<std::string, std::string> list_errors;  // selector -> error
  std::vector<std::string> selectors_asked;
  // The key is the pod and container names joined by a slash, so an empty container gives "pod/".
  std::map<std::string, LogScript> logs;  // "pod/container" ("pod/" when none named)
  std::vector<kube::LogOptions> log_requests;
  std::shared_ptr<LogStats> stats = std::make_shared<LogStats>();
  std::shared_ptr<ExecRecord> exec = std::make_shared<ExecRecord>();
  std::string exec_error;         // Exec itself fails
  std::string exec_finish_error;  // the shell ends with this error
  std::vector<kube::ExecOptions> exec_requests;

  // The server's threads record requests under the lock; tests read them through this.
  std::vector<kube::LogOptions> LogRequests() {
    std::lock_guard<std::mutex> g(lock);
    return log_requests;
  }
  std::vector<kube::ExecOptions> ExecRequests() {
    std::lock_guard<std::mutex> g(lock);
    return exec_requests;
  }
  std::vector<std::string> SelectorsAsked() {
    std::lock_guard<std::mutex> g(lock);
    return selectors_asked;
  }

  kube::Result<std::string> ListPods(std::string_view, std::string_view selector) override {
    std::lock_guard<std::mutex> g(lock);
    std::string s(selector);
    selectors_asked.push_back(s);
    if (auto it = list_errors.find(s); it != list_errors.end()) return kube::MakeError(it->second);
    if (auto it = lists.find(s); it != lists.end()) return it->second;
    return std::string(R"({"kind":"PodList","items":[]})");
  }
  kube::Result<std::unique_ptr<kube::LogStream>> StreamLogs(std::string_view, std::string_view pod,
                                                            const kube::LogOptions& opts) override {
    std::lock_guard<std::mutex> g(lock);
    log_requests.push_back(opts);
    auto it = logs.find(std::string(pod) + "/" + opts.container);
    // An unknown key fails as 404 NotFound; a script with open_error fails as 400 BadRequest.
    if (it == logs.end()) return kube::MakeError("pods \"" + std::string(pod) + "\" not found", 404, "NotFound");
    if (!it->second.open_error.empty()) return kube::MakeError(it->second.open_error, 400, "BadRequest");
    // Each open copies the script, so every stream plays it from the start.
    return std::unique_ptr<kube::LogStream>(std::make_unique<FakeLog>(it->second, stats));
  }
  kube::Result<std::unique_ptr<kube::ExecStream>> Exec(std::string_view, std::string_view,
                                                       const kube::ExecOptions& opts) override {
    std::lock_guard<std::mutex> g(lock);
    exec_requests.push_back(opts);
    if (!exec_error.empty()) return kube::MakeError(exec_error, 404, "NotFound");
    // All exec streams of this cluster share one ExecRecord.
    return std::unique_ptr<kube::ExecStream>(std::make_unique<FakeExec>(exec, exec_finish_error));
  }
};

class FakeBackend : public StreamBackend {
 public:
  // Filled by the test before the server runs; the lookups below take no lock.
  std::map<std::string, std::shared_ptr<FakeCluster>> clusters;
  kube::Result<std::shared_ptr<StreamCluster>> GetClientSet(const std::string& context) override {
    auto it = clusters.find(context);
    if (it == clusters.end()) return kube::MakeError("context does not exist");
    // Exact, case-sensitive lookup; each call returns the same cluster object.
    return std::shared_ptr<StreamCluster>(it->second);
  }
  kube::Result<void> GetRestConfig(const std::string& context) override {
    if (!clusters.count(context)) return kube::MakeError("context does not exist");
    return {};
  }
};

}  // namespace tavrin::services::testing

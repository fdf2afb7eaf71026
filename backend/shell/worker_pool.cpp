/*
 * Starts a thread whenever posted tasks outnumber idle threads, and ends threads that wait
 * idle_timeout_ without work. lock_ guards every counter and queue. A retiring thread records its
 * id in finished_, and the next Post joins it.
 */
#include "backend/shell/worker_pool.h"

#include <algorithm>

namespace tavrin::shell {

WorkerPool::WorkerPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

// Threads are joined outside the lock, because each one needs it to see stopping_. Queued tasks
// still run first, since loop takes a task before it checks stopping_.
WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard l(lock_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

void WorkerPool::Post(std::function<void()> task) {
  std::vector<std::thread> done;
  {
    std::lock_guard l(lock_);
    tasks_.push_back(std::move(task));
    // Reap threads that retired, so their handles do not pile up.
    for (auto id : finished_) {
      auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
      if (it != threads_.end()) {
        done.push_back(std::move(*it));
        threads_.erase(it);
      }
    }
    finished_.clear();
    // With 2 idle threads and 3 queued tasks, one more thread starts.
    if (idle_ < tasks_.size()) {
      ++live_;
      threads_.emplace_back([this] { loop(); });
    }
  }
  wake_.notify_one();
  for (auto& t : done) t.join();
}

std::size_t WorkerPool::Threads() const {
  std::lock_guard l(lock_);
  return live_;
}

void WorkerPool::loop() {
  std::unique_lock l(lock_);
  for (;;) {
    ++idle_;
    // woke is false only after a timeout with no task and no stop.
    bool woke = wake_.wait_for(l, idle_timeout_, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      l.unlock();
      task();
      l.lock();
      continue;
    }
    if (stopping_ || !woke) break;
  }
  --live_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

}  // namespace tavrin::shell

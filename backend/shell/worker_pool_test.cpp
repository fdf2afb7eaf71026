/*
 * Checks that blocked tasks never hold back a new one, that idle threads retire, and that
 * destruction waits for a running task.
 */
#include "backend/shell/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace tavrin::shell {
namespace {

TEST(WorkerPoolTest, BlockedCallsDoNotHoldBackOthers) {
  WorkerPool pool;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> blocked{0};
  // More blocked calls than any fixed pool would have threads.
  for (int i = 0; i < 40; ++i) {
    pool.Post([&, gate] {
      ++blocked;
      gate.wait();
    });
  }
  std::promise<void> ran;
  pool.Post([&] { ran.set_value(); });
  // This would time out if the 41st task were queued behind the 40 blocked ones.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
}

TEST(WorkerPoolTest, IdleThreadsRetireAndDestructorWaitsForRunningCalls) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(std::chrono::milliseconds(50));
    for (int i = 0; i < 4; ++i) pool.Post([&] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); ++done; });
    // This is far longer than the 20 ms tasks plus the 50 ms idle timeout, so every thread has
    // retired.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(pool.Threads(), 0u);
    pool.Post([&] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); ++done; });
  }
  // The destructor joined the 100 ms task before done is read.
  EXPECT_EQ(done, 5);
}

}  // namespace
}  // namespace tavrin::shell

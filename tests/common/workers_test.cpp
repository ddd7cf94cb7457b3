// The one way the tools spread work over threads: every share done once,
// the calling thread among the workers, failures passed back, and calls
// that overlap (from several threads, or from inside the work) all finish.
#include "common/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace gridwave::tools {
namespace {

// Runs `shares` shares on `threads` threads; each share records its thread.
std::vector<std::thread::id> shares_by_thread(int threads, int shares) {
  std::vector<std::thread::id> by(static_cast<std::size_t>(shares));
  std::atomic<int> next{0};
  run_workers(threads, [&] {
    for (int i; (i = next++) < shares;) {
      by[static_cast<std::size_t>(i)] = std::this_thread::get_id();
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // long enough for the others to join in
    }
  });
  return by;
}

TEST(Workers, EveryShareDoneOnceOnUpToTheThreadsAsked) {
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    for (int round = 0; round < 50; ++round) {  // the same helpers, called again and again
      const std::vector<std::thread::id> by = shares_by_thread(threads, 40);
      const std::set<std::thread::id> used(by.begin(), by.end());
      EXPECT_EQ(used.count(std::thread::id{}), 0u);  // every share was done
      EXPECT_LE(used.size(), static_cast<std::size_t>(threads));
      if (threads == 1) {
        EXPECT_EQ(*used.begin(), std::this_thread::get_id());
      }
    }
  }
  // More than one thread does take part (40 shares of 0.2 ms each).
  const std::vector<std::thread::id> by = shares_by_thread(4, 40);
  EXPECT_GT(std::set<std::thread::id>(by.begin(), by.end()).size(), 1u);
}

TEST(Workers, SharesEachRunOnceAndAFailureLeavesTheRestUndone) {
  for (std::size_t count : {0u, 1u, 7u, 100u}) {
    std::vector<std::atomic<int>> runs(count);
    run_shares(3, count, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << count << " " << i;
  }
  std::atomic<int> after{0};
  EXPECT_THROW(run_shares(1, 50, [&](std::size_t i) {
                 if (i == 10) throw std::runtime_error("share 10");
                 if (i > 10) ++after;
               }),
               std::runtime_error);
  EXPECT_EQ(after, 0);  // one thread: nothing after the failure was taken
}

TEST(Workers, TheFirstFailureIsRethrownAfterAllHaveStoppedAndStopIsCalled) {
  std::atomic<int> running{0}, stops{0};
  std::atomic<bool> stopped{false};
  EXPECT_THROW(run_workers(
                   3,
                   [&] {
                     if (++running == 1) throw std::runtime_error("first");
                     while (!stopped) std::this_thread::yield();
                     --running;
                   },
                   [&] {
                     ++stops;
                     stopped = true;
                   }),
               std::runtime_error);
  EXPECT_GE(stops, 1);
  EXPECT_EQ(running, 1);  // all the others had returned
}

TEST(Workers, CallsFromSeveralThreadsAndFromInsideTheWorkAllFinish) {
  std::atomic<int> done{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        std::atomic<int> outer{0};
        run_workers(3, [&] {
          while (outer++ < 4) {
            std::atomic<int> inner{0};
            run_workers(2, [&] {
              while (inner++ < 4) ++done;
            });
          }
        });
      }
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(done, 4 * 20 * 4 * 4);
}

}  // namespace
}  // namespace gridwave::tools

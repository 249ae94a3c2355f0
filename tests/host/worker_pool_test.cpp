#include "host/shell/worker_pool.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace veloran {
namespace {

// What ran on the main thread's side, and on which thread.
class Record {
 public:
  void add(int value) {
    std::lock_guard lock(mutex_);
    entries_.push_back({value, std::this_thread::get_id()});
  }
  std::vector<int> values() const {
    std::lock_guard lock(mutex_);
    std::vector<int> values;
    for (const auto& entry : entries_) values.push_back(entry.value);
    return values;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    std::vector<std::thread::id> threads;
    for (const auto& entry : entries_) threads.push_back(entry.thread);
    return threads;
  }

 private:
  struct Entry {
    int value;
    std::thread::id thread;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Nothing in these tests iterates the default main context except where a
// test says so: the state of the host once its main loop has ended, when
// no thread owns that context and any thread could take it.
TEST(RunOnMain, AJobFromAWorkerWaitsForTheMainThreadEvenWhenNoLoopRuns) {
  const std::thread::id main_thread = std::this_thread::get_id();
  Record record;
  std::promise<void> queued;
  WorkerPool pool(1);
  pool.submit([&] {
    run_on_main([&] { record.add(1); });
    queued.set_value();
  });
  queued.get_future().wait();
  EXPECT_EQ(record.values(), std::vector<int>{}) << "the callback ran on the worker";
  while (record.values().empty()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(record.threads(), std::vector<std::thread::id>{main_thread});
}

TEST(RunOnMain, CallbacksRunInTheOrderOfTheCallsEvenFromTheMainThread) {
  Record record;
  run_on_main([&] { record.add(1); });
  EXPECT_EQ(record.values(), std::vector<int>{}) << "the callback ran inline";
  run_on_main([&] {
    record.add(2);
    run_on_main([&] { record.add(4); });
  });
  run_on_main([&] { record.add(3); });
  while (record.values().size() < 4) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(record.values(), (std::vector<int>{1, 2, 3, 4}));
}

TEST(WorkerPool, StopFinishesQueuedJobsWhoseCallbacksThenRunOnTheMainThread) {
  const std::thread::id main_thread = std::this_thread::get_id();
  Record record;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WorkerPool pool(1);
  pool.submit([&, released] {
    released.wait();
    run_on_main([&] { record.add(1); });
  });
  pool.submit([&] { run_on_main([&] { record.add(2); }); });
  release.set_value();
  pool.stop();
  pool.submit([&] { run_on_main([&] { record.add(3); }); });  // too late: never runs
  EXPECT_EQ(record.values(), std::vector<int>{});
  run_queued_on_main();
  EXPECT_EQ(record.values(), (std::vector<int>{1, 2}));
  EXPECT_EQ(record.threads(), (std::vector<std::thread::id>{main_thread, main_thread}));
}

}  // namespace
}  // namespace veloran

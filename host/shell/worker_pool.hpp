#pragma once
// The host's async run time: a small pool of worker threads for the page's
// operations and asset requests, and a way back to the main thread, where
// every reply to the page and every call into WebKit happens.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veloran {

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` for a worker; once the pool has stopped the job is dropped
  // without running.
  void submit(std::function<void()> job);

  // Takes no more jobs, lets the workers finish every job already queued,
  // and joins them. Called at shutdown before the window and the web
  // context go, so that no job outlives what it answers.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Queues `fn` to run on the main loop's thread, in the order of the calls,
// from whichever thread calls it (the main thread included: it never runs
// inline).
void run_on_main(std::function<void()> fn);

// Runs, on the calling (main) thread, every callback still queued by
// run_on_main. For shutdown, once the loop has ended and the workers have
// stopped: nothing else would run them.
void run_queued_on_main();

}  // namespace veloran

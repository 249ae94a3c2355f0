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

  void submit(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Runs `fn` on the main loop's thread: at once when called there, else from
// an idle source, in the order of the calls.
void run_on_main(std::function<void()> fn);

}  // namespace veloran

#include "host/shell/worker_pool.hpp"

#include <glib.h>

#include <string>

#include "host/base/stderr_writer.hpp"

namespace veloran {
namespace {

// The callbacks bound for the main thread. They wait in this queue rather
// than in one GLib source each, so that shutdown can run what is left
// without dispatching anything else of the main context.
class MainQueue {
 public:
  void push(std::function<void()> fn) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      callbacks_.push_back(std::move(fn));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    // An idle source on the default context, never g_main_context_invoke:
    // that one runs the callback at once on any thread that can take the
    // context, which after the loop has ended is every thread.
    if (schedule) {
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, on_idle, this, nullptr);
      g_source_attach(source, g_main_context_default());
      g_source_unref(source);
    }
  }

  void run_all() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (callbacks_.empty()) return;
        fn = std::move(callbacks_.front());
        callbacks_.pop_front();
      }
      fn();
    }
  }

 private:
  static gboolean on_idle(gpointer data) {
    auto& queue = *static_cast<MainQueue*>(data);
    {
      std::lock_guard lock(queue.mutex_);
      queue.scheduled_ = false;
    }
    queue.run_all();
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> callbacks_;
  bool scheduled_ = false;
};

// Never destroyed: an idle source may still point at it when the process
// ends.
MainQueue& main_queue() {
  static auto* queue = new MainQueue();
  return *queue;
}

}  // namespace

WorkerPool::WorkerPool(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      write_stderr_line(std::string("[cockpit] a background job failed: ") + e.what());
    }
  }
}

void run_on_main(std::function<void()> fn) { main_queue().push(std::move(fn)); }

void run_queued_on_main() { main_queue().run_all(); }

}  // namespace veloran

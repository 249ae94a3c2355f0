#pragma once
// A channel that holds one event at a time: a sender waits while an event
// is pending. It closes when every sender is gone and the slot is empty.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace veloran {

template <typename T>
class OneSlotChannel {
 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<OneSlotChannel> channel) : channel_(std::move(channel)) {
      channel_->add_sender();
    }
    Sender(const Sender& other) : Sender(other.channel_) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      if (channel_) channel_->drop_sender();
    }
    void send(T value) const { channel_->send(std::move(value)); }

   private:
    std::shared_ptr<OneSlotChannel> channel_;
  };

  // The next event, or nothing once the channel has closed.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slot_.has_value() || senders_ == 0; });
    if (!slot_) return std::nullopt;
    std::optional<T> value = std::exchange(slot_, std::nullopt);
    changed_.notify_all();
    return value;
  }

 private:
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard lock(mutex_);
    --senders_;
    changed_.notify_all();
  }
  void send(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !slot_.has_value(); });
    slot_ = std::move(value);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> slot_;
  int senders_ = 0;
};

}  // namespace veloran

#pragma once
// An unbounded multi-producer, single-consumer FIFO queue.
//
// channel<T>() returns a {Sender, Receiver} pair. Senders are copyable;
// send() fails once the receiver is gone. The receiver sees Disconnected
// once every sender is gone and the queue is drained. wake_fd() is a file
// descriptor that poll() reports readable exactly while something is queued
// or every sender is gone, so a loop can sleep on keys and events at once.

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace talvex {

enum class RecvError { Empty, Disconnected };

namespace detail {

template <class T>
class ChannelCore {
 public:
  ChannelCore() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~ChannelCore() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }
  ChannelCore(const ChannelCore&) = delete;
  ChannelCore& operator=(const ChannelCore&) = delete;

  bool send(T&& value) {
    std::lock_guard lock(mutex_);
    if (!receiver_alive_) return false;
    if (queue_.empty()) signal_locked();
    queue_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }

  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  // Waits until a value arrives or every sender is gone; a timeout of
  // nullopt waits for ever.
  std::expected<T, RecvError> recv(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !queue_.empty() || senders_ == 0; };
    if (timeout) {
      ready_.wait_for(lock, *timeout, ready);
    } else {
      ready_.wait(lock, ready);
    }
    return pop_locked();
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    std::lock_guard lock(mutex_);
    if (--senders_ == 0) {
      if (queue_.empty()) signal_locked();
      ready_.notify_all();
    }
  }

  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    queue_.clear();
  }

  bool receiver_alive() const {
    std::lock_guard lock(mutex_);
    return receiver_alive_;
  }

  int wake_fd() const { return wake_fd_; }

 private:
  std::expected<T, RecvError> pop_locked() {
    if (queue_.empty()) {
      return std::unexpected(senders_ == 0 ? RecvError::Disconnected : RecvError::Empty);
    }
    T value = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty() && senders_ > 0) drain_locked();
    return value;
  }

  void signal_locked() {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  }

  void drain_locked() {
    uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  size_t senders_ = 1;
  bool receiver_alive_ = true;
  int wake_fd_;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Sender(const Sender& other) : core_(other.core_) {
    if (core_) core_->add_sender();
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() {
    if (core_) core_->drop_sender();
  }

  // Queues the value; false once the receiver is gone (the value is dropped).
  [[nodiscard]] bool send(T value) const { return core_ && core_->send(std::move(value)); }

  // True while the receiving end still exists.
  bool receiver_alive() const { return core_ && core_->receiver_alive(); }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Never blocks: a value, or Empty, or Disconnected (every sender gone and
  // nothing left queued).
  std::expected<T, RecvError> try_recv() { return core_->try_recv(); }
  // Blocks until a value arrives or every sender is gone.
  std::expected<T, RecvError> recv() { return core_->recv(std::nullopt); }
  // Blocks at most `timeout`; Empty when it passed without a value.
  std::expected<T, RecvError> recv_for(std::chrono::milliseconds timeout) { return core_->recv(timeout); }

  // Readable while something is queued or every sender is gone.
  int wake_fd() const { return core_->wake_fd(); }

 private:
  void release() {
    if (core_) core_->drop_receiver();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
Channel<T> channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return Channel<T>{Sender<T>(core), Receiver<T>(core)};
}

}  // namespace talvex

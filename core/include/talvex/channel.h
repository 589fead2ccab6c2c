#pragma once
// An unbounded multi-producer, single-consumer FIFO queue.
//
// channel<T>() returns a {Sender, Receiver} pair. Senders are copyable;
// send() fails once the receiver is gone. The receiver sees Disconnected
// once every sender is gone and the queue is drained. wake_fd() is a file
// descriptor that poll() reports readable while something is queued or every
// sender is gone, so a loop can sleep on keys and events at once. Each round
// from an empty queue costs one write and one read of it, whatever the
// number of values sent in between. A send racing the receive that empties
// the queue may leave it readable a moment longer; the receive that then
// finds the queue empty clears it.

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace talvex {

enum class RecvError { Empty, Disconnected };

// A source the receiving thread reads itself, so that a value read from it
// wakes only the receiver: while the receiver waits on its wake_fd(), that
// descriptor also watches the pump's, and a receive that finds the queue
// empty pumps first. The values a pump sends queue up behind the ones sent
// before, in order.
template <class T>
class Pump {
 public:
  virtual ~Pump() = default;
  // Readable while the source has something to read.
  virtual int fd() const = 0;
  // Reads what the source has ready, without waiting, and hands it to
  // `send` in order. Runs on the receiver's thread. False once the source
  // has ended: its descriptor is no longer watched.
  virtual bool pump(const std::function<void(T&&)>& send) = 0;
};

namespace detail {

template <class T>
class ChannelCore {
 public:
  explicit ChannelCore(std::shared_ptr<Pump<T>> pump = nullptr)
      : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), pump_(std::move(pump)) {
    if (!pump_) return;
    // The receiver waits on both the queue's descriptor and the pump's.
    watch_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event queued{.events = EPOLLIN, .data = {.fd = wake_fd_}};
    ::epoll_ctl(watch_fd_, EPOLL_CTL_ADD, wake_fd_, &queued);
    watch_pump(true);
  }
  ~ChannelCore() {
    if (watch_fd_ >= 0) ::close(watch_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }
  ChannelCore(const ChannelCore&) = delete;
  ChannelCore& operator=(const ChannelCore&) = delete;

  bool send(T&& value) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return false;
      wake = !signalled_;
      signalled_ = true;
      queue_.push_back(std::move(value));
      if (blocked_receivers_ > 0) ready_.notify_one();
    }
    // Written after the lock is let go: the receiver this wakes must not
    // find the queue still locked by the sender that woke it.
    if (wake) signal();
    return true;
  }

  std::expected<T, RecvError> try_recv() {
    {
      std::lock_guard lock(mutex_);
      if (!pump_ || !queue_.empty()) return pop_locked();
    }
    run_pump();
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  // Waits until a value arrives or every sender is gone; a timeout of
  // nullopt waits for ever.
  std::expected<T, RecvError> recv(std::optional<std::chrono::milliseconds> timeout) {
    if (pump_) return recv_pumped(timeout);
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !queue_.empty() || senders_ == 0; };
    ++blocked_receivers_;
    if (timeout) {
      ready_.wait_for(lock, *timeout, ready);
    } else {
      ready_.wait(lock, ready);
    }
    --blocked_receivers_;
    return pop_locked();
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    std::lock_guard lock(mutex_);
    if (--senders_ == 0) {
      // Readable for ever from now on: Disconnected is never drained.
      if (!signalled_) signal();
      signalled_ = true;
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

  int wake_fd() const { return pump_ ? watch_fd_ : wake_fd_; }

  // Starts or stops watching the pump's descriptor (while another thread
  // reads its source, or once the source has ended).
  void watch_pump(bool on) {
    std::lock_guard lock(watch_mutex_);
    if (!pump_ || on == pump_watched_) return;
    epoll_event readable{.events = EPOLLIN, .data = {.fd = pump_->fd()}};
    ::epoll_ctl(watch_fd_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, pump_->fd(), &readable);
    pump_watched_ = on;
  }

 private:
  void run_pump() {
    bool more = pump_->pump([this](T&& value) {
      // The receiver sends to itself: it is awake, nothing to signal.
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(value));
    });
    if (!more) watch_pump(false);
  }

  std::expected<T, RecvError> recv_pumped(std::optional<std::chrono::milliseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    while (true) {
      auto value = try_recv();
      if (value || value.error() == RecvError::Disconnected) return value;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return value;
      pollfd ready{wake_fd(), POLLIN, 0};
      ::poll(&ready, 1, timeout ? static_cast<int>(std::min<int64_t>(left, INT32_MAX)) : -1);
    }
  }

  std::expected<T, RecvError> pop_locked() {
    if (queue_.empty()) {
      drain_locked();
      return std::unexpected(senders_ == 0 ? RecvError::Disconnected : RecvError::Empty);
    }
    T value = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty()) drain_locked();
    return value;
  }

  void signal() {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  }

  // Clears the wake-up once the queue is empty. A sender writes it after
  // letting go of the lock, so the write may still be on its way: then the
  // read finds nothing, the wake-up stays owed, and the next receive on an
  // empty queue (which that late write brings about) clears it.
  void drain_locked() {
    if (!signalled_ || senders_ == 0) return;
    uint64_t count = 0;
    if (::read(wake_fd_, &count, sizeof count) > 0) signalled_ = false;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  // True from the send that owes the wake-up descriptor a write until a
  // receive on the emptied queue has read that write back: one write per
  // round, made by the send that found the descriptor clear.
  bool signalled_ = false;
  // Receivers waiting in recv(): a send notifies only when there is one.
  int blocked_receivers_ = 0;
  size_t senders_ = 1;
  bool receiver_alive_ = true;
  int wake_fd_;
  // With a pump: what wake_fd() hands out, an epoll set of wake_fd_ and,
  // while watched, the pump's descriptor.
  const std::shared_ptr<Pump<T>> pump_;
  int watch_fd_ = -1;
  std::mutex watch_mutex_;
  bool pump_watched_ = false;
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

  // Of a channel with a pump: whether the receiver's wait watches the
  // pump's descriptor. A sender that reads the source itself for a while
  // stops it, so that the receiver does not wake for what it cannot read.
  void watch_pump(bool on) const {
    if (core_) core_->watch_pump(on);
  }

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

  // Readable while something is queued or every sender is gone, and with a
  // pump while its source has something to read.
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

// A channel whose receiver also reads `pump` itself (see Pump).
template <class T>
Channel<T> channel(std::shared_ptr<Pump<T>> pump) {
  auto core = std::make_shared<detail::ChannelCore<T>>(std::move(pump));
  return Channel<T>{Sender<T>(core), Receiver<T>(core)};
}

}  // namespace talvex

#include "talvex/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace talvex {
namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(ChannelTest, FifoAndWakeDescriptorFollowTheQueue) {
  auto [tx, rx] = channel<std::string>();
  EXPECT_FALSE(readable(rx.wake_fd()));
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  ASSERT_TRUE(tx.send("a"));
  ASSERT_TRUE(tx.send("b"));
  EXPECT_TRUE(readable(rx.wake_fd()));
  EXPECT_EQ(*rx.try_recv(), "a");
  EXPECT_TRUE(readable(rx.wake_fd()));
  EXPECT_EQ(*rx.try_recv(), "b");
  EXPECT_FALSE(readable(rx.wake_fd()));
}

TEST(ChannelTest, ReceiverSeesDisconnectOnlyAfterEverySenderAndTheQueue) {
  auto [tx, rx] = channel<int>();
  {
    Sender<int> copy = tx;
    ASSERT_TRUE(copy.send(1));
  }
  EXPECT_EQ(*rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  ASSERT_TRUE(tx.send(2));
  { Sender<int> gone = std::move(tx); }
  EXPECT_TRUE(readable(rx.wake_fd()));
  EXPECT_EQ(*rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
  EXPECT_TRUE(readable(rx.wake_fd()));
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGone) {
  auto pair = channel<int>();
  Sender<int> tx = pair.sender;
  EXPECT_TRUE(tx.receiver_alive());
  { Receiver<int> gone = std::move(pair.receiver); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(1));
}

TEST(ChannelTest, BlockingReceiveAcrossThreads) {
  auto [tx, rx] = channel<int>();
  std::thread producer([sender = std::move(tx)] {
    for (int i = 0; i < 1000; ++i) (void)sender.send(i);
  });
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(*rx.recv(), i);
  producer.join();
  EXPECT_EQ(rx.recv().error(), RecvError::Disconnected);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1)).error(), RecvError::Disconnected);
}

// The receiver sleeps on the wake descriptor and drains the queue each time
// it wakes, while a sender races it: a lost wake-up shows as a wait that
// times out with values still to come, a wake-up left over as a descriptor
// readable after the queue was found empty.
TEST(ChannelTest, ASendRacingTheLastReceiveNeitherLosesNorLeavesAWakeUp) {
  constexpr int kValues = 20'000;
  auto [tx, rx] = channel<int>();
  std::thread producer([sender = tx] {
    for (int i = 0; i < kValues; ++i) {
      ASSERT_TRUE(sender.send(i));
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  int expected = 0;
  while (expected < kValues) {
    pollfd wake{rx.wake_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&wake, 1, 5000), 1) << "no wake-up with " << kValues - expected << " values to come";
    for (auto value = rx.try_recv(); value; value = rx.try_recv()) ASSERT_EQ(*value, expected++);
  }
  producer.join();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_FALSE(readable(rx.wake_fd()));
}

// A pipe as the source a receiver reads itself: each byte is a value; the
// end of the pipe ends it.
class PipePump final : public Pump<char> {
 public:
  PipePump() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    read_end_ = ends[0];
    write_end_ = ends[1];
  }
  ~PipePump() override {
    ::close(read_end_);
    close_writer();
  }
  int fd() const override { return read_end_; }
  bool pump(const std::function<void(char&&)>& send) override {
    char bytes[64];
    while (true) {
      auto n = ::read(read_end_, bytes, sizeof bytes);
      if (n == 0) return false;
      if (n < 0) return true;
      for (char byte : std::string_view(bytes, static_cast<size_t>(n))) send(std::move(byte));
    }
  }
  void write(std::string_view bytes) {
    ASSERT_EQ(::write(write_end_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void close_writer() {
    if (write_end_ >= 0) ::close(write_end_);
    write_end_ = -1;
  }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

TEST(ChannelTest, APumpedSourceQueuesBehindWhatWasSentAndWakesTheReceiver) {
  auto pipe = std::make_shared<PipePump>();
  auto [tx, rx] = channel<char>(pipe);
  EXPECT_FALSE(readable(rx.wake_fd()));
  ASSERT_TRUE(tx.send('a'));
  pipe->write("bc");
  EXPECT_TRUE(readable(rx.wake_fd()));
  std::string received;
  for (auto value = rx.try_recv(); value; value = rx.try_recv()) received += *value;
  EXPECT_EQ(received, "abc");
  EXPECT_FALSE(readable(rx.wake_fd()));

  // A sender reading the source itself stops the receiver's watch on it.
  tx.watch_pump(false);
  pipe->write("d");
  EXPECT_FALSE(readable(rx.wake_fd()));
  tx.watch_pump(true);
  EXPECT_TRUE(readable(rx.wake_fd()));
  EXPECT_EQ(*rx.try_recv(), 'd');

  // A blocking receive pumps too.
  std::thread writer([&pipe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pipe->write("e");
  });
  EXPECT_EQ(*rx.recv_for(std::chrono::seconds(5)), 'e');
  writer.join();

  // An ended source is no longer watched: its end would wake for ever.
  pipe->close_writer();
  EXPECT_TRUE(readable(rx.wake_fd()));
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_FALSE(readable(rx.wake_fd()));
  { Sender<char> gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace talvex

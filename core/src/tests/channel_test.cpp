#include "talvex/channel.h"

#include <poll.h>

#include <string>
#include <thread>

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

}  // namespace
}  // namespace talvex

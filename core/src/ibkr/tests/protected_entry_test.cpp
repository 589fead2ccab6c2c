// Protected entries against the TWS simulator: the group's messages, the
// protective orders' life on the book, and a link lost between messages.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "protected_entry.h"
#include "tests/session_fixture.h"
#include "tws/protocol.h"

namespace talvex::ibkr {
namespace {

using sim::TwsSimConfig;

TwsSimConfig aapl_book(int max_server_version = sim::kTwsSimMaxServerVersion) {
  TwsSimConfig config;
  config.accounts = {"DU111"};
  config.contracts = {
      {265598, "AAPL", "STK", "NASDAQ", "USD", "APPLE INC", "APPLE INC", 0.05, "", "", 190.0}};
  config.next_order_id = 100;
  config.max_server_version = max_server_version;
  return config;
}

OrderRequest bracket(Side side, OrderType type, std::optional<double> price, Protection protection) {
  OrderRequest order;
  order.symbol = "AAPL";
  order.side = side;
  order.quantity = 10;
  order.type = type;
  order.price = price;
  order.protection = protection;
  return order;
}

struct Connected {
  std::unique_ptr<sim::TwsSim> sim;
  BrokerSession session;
};

Connected connect_to(TwsSimConfig config) {
  Connected connected{start_test_sim(std::move(config)), {}};
  if (!connected.sim) return connected;
  auto session = connect(config_for(*connected.sim), fast_timing());
  EXPECT_TRUE(session.has_value()) << session.error().display();
  if (session) connected.session = std::move(*session);
  return connected;
}

Receiver<BrokerEvent> start_streams(BrokerSession& session) {
  auto started = session.streamer->start();
  EXPECT_TRUE(started.has_value());
  session.streamer.reset();
  started->thread.detach();
  return std::move(started->events);
}

// The simulator's book once `ready` holds for it (messages are recorded as
// they arrive, a moment before the book acts on them), or as it is at the
// bound.
template <class Ready>
std::vector<sim::TwsSimOrder> book_when(const sim::TwsSim& sim, Ready ready) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  auto book = sim.orders();
  while (!ready(book) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    book = sim.orders();
  }
  return book;
}

// The place-order messages' fields that make a group, at any server
// version: below the order-container version a message version follows
// the message id and every later field moves one on.
struct GroupFields {
  std::string order_id, action, type, limit, aux, tif, transmit, parent_id, outside_rth;
};

GroupFields group_fields(const sim::TwsSimMessage& message, int server_version) {
  const std::size_t at = server_version < tws::version::kOrderContainer ? 1 : 0;
  auto field = [&](std::size_t index) { return message.field(index + at); };
  return {field(1), field(16), field(18), field(19), field(20), field(21), field(27), field(28), field(33)};
}

// A bracket goes out as three messages in order whatever the server
// version: the entry held, the take-profit held, the stop releasing all
// three; prices on the 0.05 grid away from the entry.
TEST(ProtectedEntryTest, BracketMessagesFieldByFieldAtALowAndAHighServerVersion) {
  for (int version : {130, 176}) {
    SCOPED_TRACE(version);
    auto connected = connect_to(aapl_book(version));
    ASSERT_TRUE(connected.sim && connected.session.handle);
    auto& sim = *connected.sim;
    ASSERT_EQ(sim.connections().back().server_version, version);

    auto order = bracket(Side::Buy, OrderType::Limit, 180.52, Protection{.stop = 175.04, .target = 190.01});
    order.outside_regular_hours = true;
    auto placed = connected.session.handle->place_order(order);
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_EQ(*placed, "Order 100 submitted at 180.5");
    ASSERT_TRUE(sim.wait_for_message(tws::out::kPlaceOrder, kWait, 3));
    auto messages = sim.received(tws::out::kPlaceOrder);
    ASSERT_EQ(messages.size(), 3u);
    const GroupFields expected[] = {
        {"100", "BUY", "LMT", "180.5", "", "DAY", "0", "0", "1"},
        {"101", "SELL", "LMT", "190.05", "", "GTC", "0", "100", "1"},
        {"102", "SELL", "STP", "", "175", "GTC", "1", "100", "1"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      auto got = group_fields(messages[i], version);
      EXPECT_EQ(got.order_id, expected[i].order_id);
      EXPECT_EQ(got.action, expected[i].action);
      EXPECT_EQ(got.type, expected[i].type);
      EXPECT_EQ(got.limit, expected[i].limit);
      EXPECT_EQ(got.aux, expected[i].aux);
      EXPECT_EQ(got.tif, expected[i].tif);
      EXPECT_EQ(got.transmit, expected[i].transmit);
      EXPECT_EQ(got.parent_id, expected[i].parent_id);
      EXPECT_EQ(got.outside_rth, expected[i].outside_rth);
    }
    // The entry rests below the market; the children wait for its fill.
    auto book = book_when(sim, [](const auto& book) { return book.size() == 3 && book[2].transmitted; });
    ASSERT_EQ(book.size(), 3u);
    EXPECT_EQ(book[0].status, "Submitted");
    EXPECT_EQ(book[1].status, "PreSubmitted");
    EXPECT_EQ(book[2].status, "PreSubmitted");
    EXPECT_EQ(book[2].parent_id, 100);
  }
}

// A sell's stop rounds up and its target down; a lone target or stop is
// the entry and that one child, which transmits.
TEST(ProtectedEntryTest, OrdersOfAnEntryRoundAwayFromIt) {
  tws::OrderRequest sell;
  sell.action = "SELL";
  sell.total_quantity = 3;
  sell.order_type = "MKT";
  auto orders = protected_entry_orders(sell, 7, Protection{.stop = 10.01, .target = 9.99}, 0.05);
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[1].limit_price, 9.95);
  EXPECT_EQ(orders[2].aux_price, 10.05);
  EXPECT_EQ(orders[2].action, "BUY");

  // A price on the grid stays where it is, whatever the binary noise.
  orders = protected_entry_orders(sell, 7, Protection{.stop = 10.05, .target = 180.55}, 0.05);
  EXPECT_EQ(orders[1].limit_price, 180.55);
  EXPECT_EQ(orders[2].aux_price, 10.05);

  orders = protected_entry_orders(sell, 7, Protection{.stop = 10.01}, std::nullopt);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_FALSE(orders[0].transmit);
  EXPECT_TRUE(orders[1].transmit);
  EXPECT_EQ(orders[1].aux_price, 10.01);
  EXPECT_EQ(orders[1].parent_id, 7);

  orders = protected_entry_orders(sell, 7, Protection{}, 0.05);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_TRUE(orders[0].transmit);
  EXPECT_EQ(orders[0].parent_id, 0);
}

// Once the entry fills, the first child the market reaches fills and
// cancels the other; the terminal sees each child linked to its entry.
TEST(ProtectedEntryTest, TheStopFillsAndCancelsTheTarget) {
  auto connected = connect_to(aapl_book());
  ASSERT_TRUE(connected.sim && connected.session.handle);
  auto& sim = *connected.sim;
  auto events = start_streams(connected.session);
  auto placed = connected.session.handle->place_order(
      bracket(Side::Buy, OrderType::Limit, 190.5, Protection{.stop = 185.0, .target = 195.0}));
  ASSERT_TRUE(placed) << placed.error().display();
  ASSERT_TRUE(sim.wait_for_message(tws::out::kPlaceOrder, kWait, 3));

  std::map<std::string, Order> seen;  // by orderCode
  auto wait_until = [&](auto done) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (auto update = next_event<OrdersUpdated>(events, 100ms)) {
        for (const auto& order : update->orders) seen[std::string(*order.orderCode)] = order;
      }
    }
    return done();
  };
  auto status_of = [&](const char* code) {
    return seen.contains(code) ? seen[code].status.value_or("") : "";
  };
  ASSERT_TRUE(wait_until([&] { return status_of("100") == "FILLED" && status_of("102") == "WORKING"; }));
  EXPECT_EQ(status_of("101"), "WORKING");
  const std::optional<std::string> entry_key = seen["100"].orderId;
  EXPECT_EQ(parent_order_id(seen["101"]), entry_key);
  EXPECT_EQ(parent_order_id(seen["102"]), entry_key);
  EXPECT_EQ(parent_order_id(seen["100"]), std::nullopt);

  sim.set_price("AAPL", 190.05);  // neither child reached
  sim.set_price("AAPL", 184.5);
  ASSERT_TRUE(wait_until([&] { return status_of("102") == "FILLED" && status_of("101") == "CANCELLED"; }));
  auto book = sim.orders();
  EXPECT_EQ(book[2].average_fill_price, 184.5);
  EXPECT_EQ(sim.positions().back().quantity, 0);
}

// The link fails after the entry and the take-profit went out: TWS holds
// both untransmitted; the next connect cancels them and says so.
TEST(ProtectedEntryTest, ALinkLostBetweenMessagesIsCancelledAtTheNextConnect) {
  auto connected = connect_to(aapl_book());
  ASSERT_TRUE(connected.sim && connected.session.handle);
  auto& sim = *connected.sim;
  auto client = dynamic_cast<const IbkrHandle&>(*connected.session.handle).client();
  ASSERT_TRUE(client);

  tws::OrderRequest entry;
  entry.action = "BUY";
  entry.total_quantity = 10;
  entry.order_type = "MKT";
  entry.tif = "DAY";
  const int entry_id = (*client)->next_order_ids(3);
  auto orders = protected_entry_orders(entry, entry_id, Protection{.stop = 185.0, .target = 195.0}, 0.05);
  int written = 0;
  auto write = [&](int order_id, const tws::OrderRequest& order) -> tws::TwsResult<void> {
    if (written == 2) {
      // Both reached TWS before the link went.
      EXPECT_TRUE(sim.wait_for_message(tws::out::kPlaceOrder, kWait, 2));
      sim.close_connections();
      return tws::tws_fail("sending to TWS failed: Broken pipe");
    }
    ++written;
    return (*client)->place_order(order_id, tws::stock_contract("AAPL"), order);
  };
  auto sent = send_order_group(orders, entry_id, write, untransmitted_entries());
  ASSERT_FALSE(sent);
  client = {};
  connected.session = {};
  ASSERT_TRUE(sim.wait_for_open_connections(0, kWait));

  // TWS holds what arrived, working nothing and announcing nothing.
  auto book = book_when(sim, [](const auto& book) { return book.size() == 2; });
  ASSERT_EQ(book.size(), 2u);
  for (const auto& order : book) {
    EXPECT_FALSE(order.transmitted);
    EXPECT_EQ(order.status, "PendingSubmit");
  }

  auto session = connect(config_for(sim), fast_timing());
  ASSERT_TRUE(session.has_value()) << session.error().display();
  auto cancels = sim.received(tws::out::kCancelOrder);
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[0].field(2), fmt::format("{}", entry_id));
  EXPECT_EQ(cancels[1].field(2), fmt::format("{}", entry_id + 1));
  EXPECT_EQ(session->state.orders.size(), 0u);
  auto events = start_streams(*session);
  auto cancelled = next_event<ProtectedEntryCancelled>(events);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->entry_id, fmt::format("{}", entry_id));
  for (const auto& order : sim.orders()) EXPECT_EQ(order.status, "Cancelled");

  // Told once: a later connect has nothing left to cancel.
  session->handle->disconnect();
  // TWS lets go of the client id only once it has seen the socket close.
  ASSERT_TRUE(sim.wait_for_open_connections(0, kWait));
  session = connect(config_for(sim), fast_timing());
  ASSERT_TRUE(session.has_value()) << session.error().display();
  EXPECT_EQ(sim.received(tws::out::kCancelOrder).size(), 2u);
}

}  // namespace
}  // namespace talvex::ibkr

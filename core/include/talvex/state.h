#pragma once
// The broker-neutral picture of the connected login that the terminal
// draws. It changes only through apply(); data for an account other than
// the current one is dropped, data that arrives before any account is
// current is parked per account until the account list arrives.
//
// Not thread-safe: one thread owns a state at a time (the connect worker,
// then the terminal's main thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "talvex/broker.h"
#include "talvex/shared_orders.h"
#include "talvex/types.h"

namespace talvex {

struct AppState {
  std::optional<AccountMetrics> metrics;
  std::vector<Account> accounts;
  std::vector<Position> positions;
  SharedOrders orders;
  std::vector<Instrument> instruments;
  std::vector<std::string> short_locate_destinations;
  std::optional<Account> current_account;
  std::unordered_map<std::string, PriceQuote> quotes;
  std::unordered_map<std::string, AccountMetrics> metrics_cache;
  std::unordered_map<std::string, std::vector<Position>> pending_positions;
  std::unordered_map<std::string, SharedOrders> pending_orders;
  // Goes up whenever apply() may have changed `orders`, so that a reader can
  // skip an unchanged list without comparing it.
  uint64_t orders_revision = 0;

  // Folds one event into the state; never fails.
  void apply(BrokerEvent event);

  std::optional<std::string> current_account_id() const;
  // True for an empty id, when no account is current, or for the current id.
  bool is_current_account(std::string_view account_id) const;
};

// The success value of an adapter's connect operation.
struct BrokerSession {
  AppState state;  // already holds the events built from the initial snapshot
  std::shared_ptr<const BrokerHandle> handle;
  std::unique_ptr<BrokerStreamer> streamer;
};

}  // namespace talvex

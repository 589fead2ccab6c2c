/*
 * Folds broker events into the application state. AppState::apply() raises orders_revision for the
 * event types that can touch the orders, then hands the event to the handler for its type. Orders
 * and positions that name an account while none is current are parked under its id, and
 * on_accounts() takes them up once that account becomes current. Metrics are cached per account,
 * so a change of account can show the last known ones at once.
 */
#include "talvex/state.h"

#include <algorithm>

#include "talvex/diagnostics.h"

namespace talvex {
namespace {

// Joins several lambdas into one callable, so that std::visit picks one by the event's type. An
// event type without a matching lambda does not compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;  // clang before 17 does not deduce it for aggregates

// Quotes inside an item are not escaped; the result is meant for the debug log, not for parsing.
std::string debug_text_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", items[i]);
  }
  return out + "]";
}

std::string debug_text_map(const std::optional<std::map<std::string, std::string>>& map) {
  if (!map) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& [key, value] : *map) {
    out += fmt::format("{}\"{}\": \"{}\"", first ? "" : ", ", key, value);
    first = false;
  }
  return out + "})";
}

// Gives nothing when there is no id or no entry. Callers assign the result as it is, which also
// clears the metrics of the account being left.
std::optional<AccountMetrics> cached_metrics(const AppState& state, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto it = state.metrics_cache.find(*id);
  if (it == state.metrics_cache.end()) return std::nullopt;
  return it->second;
}

// Positions that arrive without a symbol take it from the instrument list
// as it stands now; instruments that arrive later do not update them.
// Past this many comparisons a scan of the instrument list costs more than
// indexing it once (measured with the state benchmark).
constexpr size_t kScanLimit = 100'000;

// The first instrument with the id wins, as a scan from the front finds it.
void fill_missing_symbols(const AppState& state, std::vector<Position>& positions) {
  auto needs_symbol = [](const Position& position) {
    return !position.symbol && position.positionKey && position.positionKey->instrumentId;
  };
  const auto missing = static_cast<size_t>(std::ranges::count_if(positions, needs_symbol));
  if (missing == 0) return;
  // With 1,000 instruments, 100 missing symbols make 100,000 comparisons and are still scanned;
  // 101 exceed the limit and build the index.
  const bool indexed = missing * state.instruments.size() > kScanLimit;
  std::unordered_map<std::string_view, const Instrument*> by_id;
  if (indexed) {
    by_id.reserve(state.instruments.size());
    for (const Instrument& instrument : state.instruments) {
      // try_emplace keeps the entry already there, so the index agrees with the scan when an id
      // occurs twice. The keys are views into state.instruments, which must not change while the
      // index is in use.
      if (instrument.id) by_id.try_emplace(*instrument.id, &instrument);
    }
  }
  for (Position& position : positions) {
    if (!needs_symbol(position)) continue;
    const std::string& id = *position.positionKey->instrumentId;
    const Instrument* found = nullptr;
    if (indexed) {
      if (auto entry = by_id.find(id); entry != by_id.end()) found = entry->second;
    } else if (auto it =
                   std::ranges::find(state.instruments, std::optional<std::string>(id), &Instrument::id);
               it != state.instruments.end()) {
      found = &*it;
    }
    // Without a match the symbol stays absent and the position is kept.
    if (found) position.symbol = found->symbol;
  }
}

void on_accounts(AppState& state, AccountsUpdated& event) {
  // Taken as a copy, because current_account is replaced further down.
  std::optional<std::string> old_id = state.current_account_id();
  std::optional<std::string> new_id;
  if (event.current) new_id = event.current->id;
  if (debug_enabled()) {
    debug(fmt::format("[state] ACCOUNTS: old_current={} new_current={} available={}", debug_optional(old_id),
                      debug_optional(new_id), event.accounts.size()));
  }
  // Only the ids are compared, so a refresh of the same account keeps its metrics, positions and
  // orders. Going from no account to one, or back, counts as a change.
  if (old_id != new_id) {
    state.metrics = cached_metrics(state, new_id);
    state.positions.clear();
    state.orders.clear();
    if (debug_enabled()) {
      debug(fmt::format("[state] Account changed — metrics_cached={}", state.metrics.has_value()));
    }
  }
  state.current_account = std::move(event.current);
  state.accounts = std::move(event.accounts);
  if (state.current_account) {
    const std::string& id = state.current_account->id;
    if (auto parked = state.pending_positions.find(id); parked != state.pending_positions.end()) {
      // Moved out before the erase, which destroys the parked entry. This comes after the clearing
      // above, which would otherwise wipe the list just applied.
      std::vector<Position> positions = std::move(parked->second);
      state.pending_positions.erase(parked);
      fill_missing_symbols(state, positions);
      if (debug_enabled()) {
        debug(fmt::format("[state] Applying {} buffered positions for account {}", positions.size(), id));
      }
      state.positions = std::move(positions);
    }
    if (auto parked = state.pending_orders.find(id); parked != state.pending_orders.end()) {
      SharedOrders orders = std::move(parked->second);
      state.pending_orders.erase(parked);
      if (debug_enabled())
        debug(fmt::format("[state] Applying {} buffered orders for account {}", orders.size(), id));
      state.orders = std::move(orders);
    }
  }
  // Whatever is left was parked for other accounts and is dropped. With lists parked for A and B
  // and A now current, A's were taken up above and B's go here, as they do when the event names no
  // current account.
  state.pending_positions.clear();
  state.pending_orders.clear();
}

void on_switched(AppState& state, AccountSwitched& event) {
  std::optional<std::string> old_id = state.current_account_id();
  if (debug_enabled()) {
    debug(fmt::format("[state] ACCOUNT_SWITCHED: old={} new={}", debug_optional(old_id), event.account_id));
  }
  auto found = std::find_if(state.accounts.begin(), state.accounts.end(),
                            [&](const Account& account) { return account.id == event.account_id; });
  // Only an account from the last received list can become current; for an unknown id the state
  // stays as it is.
  if (found == state.accounts.end()) {
    if (debug_enabled()) {
      debug(fmt::format("[state] ACCOUNT_SWITCHED: account {} not found in accounts list", event.account_id));
    }
    return;
  }
  bool same = old_id == event.account_id;
  state.current_account = *found;
  // Read from the cache even when the account stays the same, so the metrics become empty if none
  // were cached under this id.
  state.metrics = cached_metrics(state, event.account_id);
  if (!same) {
    state.positions.clear();
    state.orders.clear();
  }
  if (debug_enabled()) {
    debug(fmt::format("[state] Switched to account {}, same={}, metrics_cached={}", event.account_id, same,
                      state.metrics.has_value()));
  }
}

void on_metrics(AppState& state, MetricsUpdated& event) {
  bool matches = state.is_current_account(event.account_id);
  if (debug_enabled()) {
    debug(fmt::format("[state] ACCOUNT_METRICS accountId=\"{}\" current={} matches={}", event.account_id,
                      debug_optional(state.current_account_id()), matches));
  }
  // Cached for any named account, current or not, so a later switch finds them. This must copy and
  // come before the move below, which empties event.metrics.
  if (!event.account_id.empty()) state.metrics_cache.insert_or_assign(event.account_id, event.metrics);
  if (matches) {
    if (debug_enabled()) {
      const AccountMetrics& m = event.metrics;
      debug(fmt::format("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}",
                        debug_optional(m.equity), debug_optional(m.stockBuyingPower),
                        debug_optional(m.openPl), debug_optional(m.dayClosedPl)));
    }
    state.metrics = std::move(event.metrics);
  }
}

// Orders and positions share one rule: park while no account is current,
// replace for the current account, drop for any other.
template <class List, class Prepare>
void on_list(AppState& state, const std::string& account_id, List&& items,
             std::unordered_map<std::string, List>& pending, List& current, Prepare prepare) {
  // Must be tested first, because is_current_account() is also true while no account is current. A
  // list without an account id is not parked but goes straight to the current one.
  if (!state.current_account && !account_id.empty()) {
    // A later list for the same account replaces the parked one; the two are not merged.
    pending.insert_or_assign(account_id, std::move(items));
  } else if (state.is_current_account(account_id)) {
    // Parked positions skip this step and get their symbols in on_accounts(), from the instruments
    // known by then.
    prepare(items);
    current = std::move(items);
  }
}

// An instrument replaces the stored one with the same symbol (the first
// such; an absent symbol matches an absent one), else it is appended.
void on_instruments(AppState& state, InstrumentsUpdated& event) {
  // A platform sends thousands of instruments in one list: past a few, the
  // stored ones are indexed by symbol once instead of scanned per arrival.
  std::unordered_map<std::optional<std::string>, size_t> by_symbol;
  // Estimates the scans from the longest the list can become. With 5,000 stored, 10 arrivals give
  // 10 * 5,010 = 50,100 and are scanned, while 20 give 20 * 5,020 = 100,400 and are indexed.
  const bool indexed =
      event.instruments.size() * (state.instruments.size() + event.instruments.size()) > kScanLimit;
  if (indexed) {
    by_symbol.reserve(state.instruments.size() + event.instruments.size());
    // The first position of a symbol is the one kept, as a scan from the front would find it.
    for (size_t i = 0; i < state.instruments.size(); ++i)
      by_symbol.try_emplace(state.instruments[i].symbol, i);
  }
  for (Instrument& instrument : event.instruments) {
    if (debug_enabled()) {
      debug(fmt::format("[state] INSTRUMENT sym={} additionalFields={}", debug_optional(instrument.symbol),
                        debug_text_map(instrument.additionalFields)));
    }
    std::optional<size_t> slot;
    if (indexed) {
      // A new symbol is entered with the present size, the place push_back() below will give it.
      // With 3 stored, a new symbol gets 3, and a second arrival of it in the same event finds 3
      // and replaces that one. The symbol has to be read before the instrument is moved.
      auto [entry, added] = by_symbol.try_emplace(instrument.symbol, state.instruments.size());
      if (!added) slot = entry->second;
    } else if (auto same = std::ranges::find(state.instruments, instrument.symbol, &Instrument::symbol);
               same != state.instruments.end()) {
      slot = static_cast<size_t>(same - state.instruments.begin());
    }
    if (slot) {
      state.instruments[*slot] = std::move(instrument);
    } else {
      state.instruments.push_back(std::move(instrument));
    }
  }
}

void on_quote(AppState& state, QuoteUpdated& event) {
  const PriceQuote& quote = event.quote;
  if (debug_enabled()) {
    debug(fmt::format("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", quote.symbol,
                      debug_optional(quote.bid), debug_optional(quote.ask), debug_optional(quote.last)));
  }
  // Creates an empty entry for a symbol seen for the first time.
  PriceQuote& stored = state.quotes[quote.symbol];
  // A whole quote replaces the stored one, including fields it leaves absent; a partial one is
  // folded into it.
  if (event.whole) {
    stored = quote;
    return;
  }
  // The entry may have been created just now and have no symbol yet.
  stored.symbol = quote.symbol;
  fold_quote(stored, quote);
}

}  // namespace

std::optional<std::string> AppState::current_account_id() const {
  if (!current_account) return std::nullopt;
  return current_account->id;
}

bool AppState::is_current_account(std::string_view account_id) const {
  // An empty id stands for the current account, and while no account is current every id matches.
  // Metrics that arrive before the account list are therefore shown at once; on_list() handles
  // that case itself.
  return account_id.empty() || !current_account || current_account->id == account_id;
}

// Takes its own event, since the handlers move lists and accounts out of it.
void AppState::apply(BrokerEvent event) {
  // Raised whether or not the orders really change, for example on a switch to an unknown account.
  // Across calls to apply(), an equal revision thus means the same orders, but a new one need not
  // mean different orders.
  if (std::holds_alternative<OrdersUpdated>(event) || std::holds_alternative<AccountsUpdated>(event) ||
      std::holds_alternative<AccountSwitched>(event)) {
    ++orders_revision;
  }
  std::visit(
      Overloaded{
          [&](AccountsUpdated& e) { on_accounts(*this, e); },
          [&](AccountSwitched& e) { on_switched(*this, e); },
          [&](MetricsUpdated& e) { on_metrics(*this, e); },
          [&](OrdersUpdated& e) {
            on_list(*this, e.account_id, std::move(e.orders), pending_orders, orders, [](auto&) {});
          },
          [&](PositionsUpdated& e) {
            on_list(*this, e.account_id, std::move(e.positions), pending_positions, positions,
                    [&](std::vector<Position>& items) { fill_missing_symbols(*this, items); });
          },
          [&](InstrumentsUpdated& e) { on_instruments(*this, e); },
          [&](QuoteUpdated& e) { on_quote(*this, e); },
          [&](ShortLocateDestinationsUpdated& e) {
            if (debug_enabled()) {
              debug(fmt::format("[state] SHORT_LOCATE_DESTINATIONS: {}", debug_text_list(e.destinations)));
            }
            // The new list replaces the old one as a whole.
            short_locate_destinations = std::move(e.destinations);
          },
          [](Heartbeat&) {},
          [](MarketDataFailed&) {},
          [](ConnectionNotice&) {},
          [](ProtectedEntryCancelled&) {},
      },
      event);
}

}  // namespace talvex

/*
 * Records which TWS ids belong to which order and decides whether a cancel may go out under an
 * order id. Each message files its order either by permanent id or, while it has none, by order id
 * and client id; an order moves from the second map to the first once its permanent id arrives. A
 * cancel parses the key, finds the one entry it names and passes the refusal checks before an
 * order id is returned. One mutex covers both maps.
 */
#include "known_orders.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace talvex::ibkr {

namespace {

// The statuses after which TWS no longer works an order.
constexpr std::array<std::string_view, 4> kDoneStatuses = {"Filled", "Cancelled", "ApiCancelled", "Inactive"};

// Keys made before orders were keyed by permanent id named an order entered
// in TWS "perm:{permId}".
constexpr std::string_view kOldOutsidePrefix = "perm:";

// A signed 64-bit decimal: an optional sign, then digits only.
std::optional<int64_t> parse_key(std::string_view text) {
  // "perm:123" and "123" thus name the same order.
  if (text.starts_with(kOldOutsidePrefix)) text.remove_prefix(kOldOutsidePrefix.size());
  auto digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Checked by hand because from_chars would stop quietly at the first other character. This turns
  // away "", "+", "12a" and " 12".
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars accepts a minus sign but no plus sign. The check above proved the text isn't empty,
  // so front() is valid.
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still be too large: 9223372036854775808 is one past the int64_t maximum and
  // is reported as out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void KnownOrders::remember(const tws::OpenOrder& open_order) {
  remember(open_order.perm_id, Ids{open_order.order_id, open_order.client_id}, open_order.status);
}

void KnownOrders::remember(const tws::OrderStatus& status) {
  remember(status.perm_id, Ids{status.order_id, status.client_id}, status.status);
}

void KnownOrders::remember(int64_t perm_id, Ids ids, std::string_view status) {
  // A status not on the list, even an empty one, counts as working. That errs towards refusing a
  // cancel whose order id might be shared.
  const bool working = std::ranges::find(kDoneStatuses, status) == kDoneStatuses.end();
  std::lock_guard lock(mutex_);
  if (perm_id == 0) {
    auto [entry, added] = without_perm_id_.try_emplace(ids, Entry{ids.first, ids.second, working});
    if (!added) entry->second.working = working;
    return;
  }
  // The order has its permanent id now: it is no longer one without.
  without_perm_id_.erase(ids);
  // Replaces the ids along with the working flag, so the latest message wins.
  by_perm_id_.insert_or_assign(perm_id, Entry{ids.first, ids.second, working});
}

// The caller must hold mutex_ and keep it while using the result, which points into one of the
// maps. A permanent id match comes first; only then is the key tried as an order id. `text` serves
// the messages alone.
Result<const KnownOrders::Entry*> KnownOrders::find(int64_t key, std::string_view text) const {
  if (auto found = by_perm_id_.find(key); found != by_perm_id_.end()) return &found->second;
  const Entry* match = nullptr;
  for (const auto& [ids, entry] : without_perm_id_) {
    if (ids.first != key) continue;
    // Client 1 and client 2 may both have an order 5 without a permanent id; key 5 then names
    // neither for certain.
    if (match) {
      return fail(Error::refused(
          fmt::format("Order {} names orders of more than one API client — cancel it in TWS", text)));
    }
    match = &entry;
  }
  if (!match) {
    return fail(Error::refused(
        fmt::format("Order {} is not among this session's orders — refresh, or cancel it in TWS", text)));
  }
  return match;
}

Result<int> KnownOrders::cancel_target(std::string_view key, int own_client_id) const {
  auto parsed = parse_key(key);
  if (!parsed) return fail(Error::config(fmt::format("Invalid order ID: {}", key)));
  // Held until the return, since `order` below refers to an entry inside the maps.
  std::lock_guard lock(mutex_);
  auto entry = find(*parsed, key);
  if (!entry) return std::unexpected(entry.error());
  const Entry& order = **entry;
  if (order.order_id == 0) {
    return fail(
        Error::refused(fmt::format("Order {} was placed outside this terminal — cancel it in TWS", *parsed)));
  }
  if (order.client_id != own_client_id) {
    return fail(Error::refused(
        fmt::format("Order {} was placed by another API client ({}) — cancel it there or in TWS", *parsed,
                    order.client_id)));
  }
  // TWS would take the order id for whichever of its orders works under it.
  auto same_ids = [&](const Entry& other) {
    // The address comparison keeps the order from clashing with itself. If permanent ids 900 and
    // 950 both carry order id 7 of this client, a cancel of 900 is refused while 950 works, but
    // returns 7 once 950 is filled.
    return &other != &order && other.working && other.order_id == order.order_id &&
           other.client_id == order.client_id;
  };
  bool shared =
      std::ranges::any_of(by_perm_id_, [&](const auto& item) { return same_ids(item.second); }) ||
      std::ranges::any_of(without_perm_id_, [&](const auto& item) { return same_ids(item.second); });
  if (shared) {
    return fail(Error::refused(
        fmt::format("Order {} shares TWS order id {} with another working order — cancel it in TWS", *parsed,
                    order.order_id)));
  }
  return order.order_id;
}

}  // namespace talvex::ibkr

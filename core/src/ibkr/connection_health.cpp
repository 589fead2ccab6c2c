// The connection notice thread: what TWS says about its own link to IB's
// servers becomes ConnectionNotice events, and a link restored with its
// data lost gets every subscription of the session renewed.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "session.h"
#include "talvex/diagnostics.h"

namespace talvex::ibkr {

namespace {

using Kind = ConnectionNoticeKind;

constexpr std::pair<int, Kind> kNoticeKinds[] = {
    {1100, Kind::Lost},       {1101, Kind::Restored},   {1102, Kind::RestoredDataKept},
    {2103, Kind::FarmBroken}, {2105, Kind::FarmBroken}, {2157, Kind::FarmBroken},
};

// TWS dropped every subscription while its link was down: ask again for
// each, and send what the session would otherwise have waited for.
void renew_after_data_loss(const IbkrHandle& handle, const Sender<BrokerEvent>& sender) {
  auto client = handle.client();
  if (!client) return;
  if (auto reopened = handle.quote_lines().reopen(**client); !reopened) {
    diag(fmt::format("[ibkr] renewing market data failed: {}", reopened.error().message()));
  }
  handle.renew_pnl();
  auto account = handle.account_id();
  const auto bound = handle.timing().snapshot;
  // One position snapshot at a time: the poll may be asking too.
  auto positions = handle.snapshot_positions(**client, account);
  auto orders = fetch_open_orders(**client, bound, handle.known_orders());
  auto metrics = fetch_account_summary(**client, account, bound);
  // A fetch cut short by a lost connection is no picture of the book.
  if (!(*client)->is_connected()) return;
  if (positions && !sender.send(PositionsUpdated{account, std::move(*positions)})) return;
  if (!sender.send(OrdersUpdated{account, std::move(orders)})) return;
  if (metrics) (void)sender.send(MetricsUpdated{account, std::move(*metrics)});
}

}  // namespace

void watch_connection(tws::Subscription& notices, const IbkrHandle& handle,
                      const Sender<BrokerEvent>& sender) {
  follow(notices, handle, sender, [&](const tws::InMessage& item) {
    auto* notice = std::get_if<tws::Notice>(&item);
    if (!notice) return true;
    auto known = std::ranges::find(kNoticeKinds, notice->code, &std::pair<int, Kind>::first);
    if (known == std::end(kNoticeKinds)) {
      diag(fmt::format("[ibkr] TWS notice {}: {}", notice->code, notice->message));
      return true;
    }
    if (!sender.send(ConnectionNotice{known->second, notice->code, notice->message})) return false;
    if (known->second == Kind::Restored) renew_after_data_loss(handle, sender);
    return true;
  });
}

}  // namespace talvex::ibkr

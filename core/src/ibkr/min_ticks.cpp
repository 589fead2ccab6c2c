/*
 * Finds a stock's minimum price increment through its contract details and keeps it by symbol. A
 * symbol asked about early waits in asked_ with its open subscription; get takes that over or
 * sends a new request, and stores a usable answer in known_. The mutex guards only the two maps
 * and is released while TWS is asked or awaited.
 */
#include "min_ticks.h"

namespace talvex::ibkr {

namespace {

std::shared_ptr<tws::Subscription> ask(tws::Client& client, std::string_view symbol) {
  auto answer = client.request_contract_details(tws::stock_contract(std::string(symbol)));
  if (!answer) return nullptr;
  return std::make_shared<tws::Subscription>(std::move(*answer));
}

}  // namespace

void MinTicks::prefetch(tws::Client& client, std::string_view symbol) {
  {
    std::lock_guard lock(mutex_);
    if (known_.contains(symbol) || asked_.contains(symbol)) return;
  }
  auto answer = ask(client, symbol);
  if (!answer) return;
  std::lock_guard lock(mutex_);
  asked_.insert_or_assign(std::string(symbol), std::move(answer));
}

std::optional<double> MinTicks::get(tws::Client& client, std::string_view symbol,
                                    std::chrono::milliseconds bound) {
  std::shared_ptr<tws::Subscription> answer;
  {
    std::lock_guard lock(mutex_);
    if (auto found = known_.find(symbol); found != known_.end()) return found->second;
    if (auto pending = asked_.find(symbol); pending != asked_.end()) {
      // Taken out of the map so that one caller alone reads this subscription, and so that a
      // failed answer isn't found again next time.
      answer = std::move(pending->second);
      asked_.erase(pending);
    }
  }
  if (!answer) answer = ask(client, symbol);
  if (!answer) return std::nullopt;
  auto details = tws::collect_contract_details(*answer, bound);
  // Written as a negated comparison so that NaN is turned away as well as zero. Nothing is stored
  // then, and the next call asks anew.
  if (!details || details->empty() || !(details->front().min_tick > 0)) return std::nullopt;
  std::lock_guard lock(mutex_);
  known_.insert_or_assign(std::string(symbol), details->front().min_tick);
  return details->front().min_tick;
}

}  // namespace talvex::ibkr

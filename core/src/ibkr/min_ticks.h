#pragma once
// The minimum price increment of each symbol a session trades, asked of TWS
// once per symbol (when the symbol becomes active) and kept for the session.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tws/client.h"

namespace talvex::ibkr {

class MinTicks {
 public:
  // Sends the contract details request for a symbol not asked about yet;
  // never waits for the answer.
  void prefetch(tws::Client& client, std::string_view symbol);
  // The symbol's increment: the one kept, else the answer to the request
  // under way or to a new one, waiting at most `bound`. Nothing when TWS
  // gives none; a failed request is asked again next time.
  std::optional<double> get(tws::Client& client, std::string_view symbol, std::chrono::milliseconds bound);

 private:
  std::mutex mutex_;
  std::map<std::string, double, std::less<>> known_;
  std::map<std::string, std::shared_ptr<tws::Subscription>, std::less<>> asked_;
};

}  // namespace talvex::ibkr

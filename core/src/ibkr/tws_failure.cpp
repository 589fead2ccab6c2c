/*
 * Turns a failed TWS request into the matching kind of core error, with the caller's context and a
 * colon put before the TWS text.
 */
#include "tws_failure.h"

#include <fmt/format.h>

namespace talvex::ibkr {

Error tws_failure(std::string_view context, const tws::TwsError& error) {
  std::string message = fmt::format("{}: {}", context, error.message);
  switch (error.failure) {
    case tws::TwsFailure::Refused:
      return Error::broker_rejected(std::move(message));
    case tws::TwsFailure::Address:
      return Error::config(std::move(message));
    // Leaves the switch for the connection error below, which is thus also the fallback.
    case tws::TwsFailure::Transport:
      break;
  }
  return Error::connection(std::move(message));
}

}  // namespace talvex::ibkr

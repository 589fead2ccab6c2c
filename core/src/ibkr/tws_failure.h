#pragma once
// The core error for a failed TWS request: TWS's own refusal, the address,
// or the link to TWS.

#include <string_view>

#include "talvex/error.h"
#include "tws/wire.h"

namespace talvex::ibkr {

// "{context}: {TWS's text}" as BrokerRejected when TWS refused the request,
// ConfigError when the configured address cannot be used, ConnectionError
// otherwise.
Error tws_failure(std::string_view context, const tws::TwsError& error);

}  // namespace talvex::ibkr

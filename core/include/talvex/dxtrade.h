#pragma once
// The DXtrade adapter: a browser-like HTTPS login, REST calls under "/api/"
// and the Atmosphere push channel, behind the broker interface.

#include "talvex/broker.h"
#include "talvex/config.h"
#include "talvex/credentials.h"
#include "talvex/error.h"
#include "talvex/state.h"

namespace talvex::dxtrade {

// Logs in at config.broker.base_url with the login held in the credential
// store, opens the push channel, selects config.account.id (or keeps the
// platform's current account) and applies the live-account guard. Blocks
// the calling thread until the session is ready or the attempt failed.
Result<BrokerSession> connect(const Config& config);

// connect() with the login given by the caller instead of the credential
// store.
Result<BrokerSession> connect_with_credentials(const Config& config, const Credentials& credentials);

}  // namespace talvex::dxtrade

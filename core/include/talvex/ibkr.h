#pragma once
// The Interactive Brokers adapter: the broker interface over the TWS socket
// API of a TWS or IB Gateway process that the user runs.

#include <cstdint>

#include "talvex/config.h"
#include "talvex/error.h"
#include "talvex/state.h"

namespace talvex::ibkr {

// Connects to broker.gateway_address ("127.0.0.1:4002" when absent) with
// configured_client_id(config), selects account.id when TWS manages it
// (else the first managed account), refuses a live account unless
// account.allow_live, and returns the session with the initial positions,
// open orders and account figures applied to its state. Blocks until done;
// call it on a worker thread.
Result<BrokerSession> connect(const Config& config);

// The client id every connect presents: broker.client_id, 2001 when absent.
// It stays the same for the whole run, reconnects included: TWS sends an
// order's statuses only to the client id that placed it, and cancels an
// order only for that client id.
int32_t configured_client_id(const Config& config);

// True when connect failed because TWS holds a session with the same client
// id (TWS error 326), for example one it has not yet noticed is gone after
// a restart. Connecting again with the same id succeeds once TWS has let
// the old session go.
bool is_client_id_in_use(const Error& error);

}  // namespace talvex::ibkr

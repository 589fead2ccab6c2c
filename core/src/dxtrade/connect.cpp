// dxtrade::connect with the login from the credential store; kept apart so
// that programs which pass the login themselves do not need the store.

#include "talvex/credentials.h"
#include "talvex/dxtrade.h"

namespace talvex::dxtrade {

Result<BrokerSession> connect(const Config& config) {
  auto credentials = load_credentials();
  if (!credentials) return fail(credentials.error());
  return connect_with_credentials(config, *credentials);
}

}  // namespace talvex::dxtrade

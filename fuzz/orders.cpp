// The fast reader of plain ORDERS messages against the general reader: what
// the fast reader returns must be exactly what the general reader makes of
// the same text (the JSON tree, the envelope's members, read_orders), and
// the general reader must accept every text it accepts.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "orders_reader.h"
#include "push_decoder.h"
#include "talvex/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvex;
  std::string_view piece(reinterpret_cast<const char*>(data), size);
  auto fast = dxtrade::read_orders_envelope(piece);
  if (!fast) return 0;

  auto json = parse_json(piece);
  FUZZ_CHECK(json && json->is_object());
  RecordReader envelope(*json);
  std::string type;
  envelope.required_text("type", type);
  const Json* account = envelope.find("accountId");
  const Json* body = envelope.find("body");
  FUZZ_CHECK(envelope.finish(0));
  FUZZ_CHECK(type == "ORDERS" && body);
  auto orders = read_orders(*body);
  FUZZ_CHECK(orders);
  FUZZ_CHECK(fast->account_id == dxtrade::value_to_string(account ? *account : Json()));
  FUZZ_CHECK(fast->orders == *orders);
  return 0;
}

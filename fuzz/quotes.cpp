// The fast reader of plain QUOTE messages against the general reader: what
// the fast reader returns must be exactly what the envelope reader makes of
// the same text, and the general reader must accept every text it accepts.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "check.h"
#include "quote_reader.h"
#include "push_decoder.h"
#include "talvex/types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvex;
  std::string_view piece(reinterpret_cast<const char*>(data), size);
  auto fast = dxtrade::read_quote_message(piece);
  if (!fast) return 0;

  auto json = parse_json(piece);
  FUZZ_CHECK(json && json->is_object());
  dxtrade::WsEnvelope envelope;
  for (auto it = json->begin(); it != json->end(); ++it) {
    if (it.key() != "type" && it.key() != "accountId" && it.key() != "body") continue;
    FUZZ_CHECK(!it.value().is_discarded());  // a member named twice
    if (it.key() == "type") {
      FUZZ_CHECK(it.value().is_string());
      envelope.type = it.value().get<std::string>();
    } else {
      (it.key() == "body" ? envelope.body : envelope.accountId) = it.value();
    }
  }
  FUZZ_CHECK(envelope.type == "QUOTE");
  auto general = std::move(envelope).into_message();
  const auto* quotes = std::get_if<dxtrade::QuoteList>(&general);
  FUZZ_CHECK(quotes && quotes->quotes == fast->quotes);
  return 0;
}

// A TWS byte stream after the handshake: the frame splitter, fed in chunks,
// then decode_message on every payload and the adapter's mapping of what
// decoded into the broker-neutral records. Input: one byte choosing the
// server version within the range the client offers, one byte choosing the
// chunk size, then the stream.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "ibkr_types.h"
#include "tws/decoder.h"
#include "tws/protocol.h"
#include "tws/wire.h"

namespace {

// The records the adapter builds from a decoded message.
void map_to_records(const talvex::tws::InMessage& message) {
  using namespace talvex::tws;
  if (const auto* open_order = std::get_if<OpenOrder>(&message)) {
    (void)talvex::ibkr::order_from_ibkr(*open_order, nullptr);
  } else if (const auto* details = std::get_if<ContractDetails>(&message)) {
    (void)talvex::ibkr::instrument_from_ibkr(*details);
  } else if (const auto* samples = std::get_if<SymbolSamples>(&message)) {
    for (const auto& description : samples->descriptions)
      (void)talvex::ibkr::suggestion_from_ibkr(description);
  } else if (const auto* accounts = std::get_if<ManagedAccounts>(&message)) {
    for (const auto& code : accounts->accounts) (void)talvex::ibkr::account_from_ibkr(code);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvex::tws;
  if (size < 2) return 0;
  constexpr int kVersions = kMaxClientVersion - kMinClientVersion + 1;
  const int server_version = kMinClientVersion + data[0] % kVersions;
  const size_t chunk = 1 + data[1] % 64;
  std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  // The payloads, re-framed, must give back exactly the bytes consumed.
  FrameSplitter splitter;
  std::string reframed;
  size_t fed = 0;
  bool corrupt = false;
  while (fed < stream.size() && !corrupt) {
    std::string_view piece = stream.substr(fed, chunk);
    splitter.feed(piece);
    fed += piece.size();
    for (;;) {
      auto payload = splitter.next();
      if (!payload) {
        corrupt = true;
        FUZZ_CHECK(!splitter.next());  // a corrupt stream stays corrupt
        break;
      }
      if (!*payload) break;
      reframed += frame_message(**payload);
      if (auto message = decode_message(**payload, server_version); message && *message)
        map_to_records(**message);
    }
  }
  if (!corrupt) {
    FUZZ_CHECK(reframed.size() + splitter.buffered() == stream.size());
    FUZZ_CHECK(stream.starts_with(reframed));
  }
  return 0;
}

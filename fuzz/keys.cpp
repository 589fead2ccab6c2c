// The terminal key decoder on raw input bytes that arrive in arbitrary
// chunks. Input: one byte seeding the chunk sizes, then the bytes.
//
// The keys decoded from the chunks must equal the keys decoded from the
// whole input at once: a sequence split by a read is waited for, never
// decoded as other keys.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "check.h"
#include "term/key.h"

namespace {

using talvex::term::Decoded;
using talvex::term::Key;
using talvex::term::KeyEvent;

Decoded decode_checked(std::span<const uint8_t> bytes, bool more_may_follow) {
  Decoded decoded = talvex::term::decode_key(bytes, more_may_follow);
  FUZZ_CHECK(decoded.consumed <= bytes.size());
  FUZZ_CHECK(decoded.consumed > 0 || bytes.empty() || more_may_follow);
  if (decoded.event) {
    const auto& code = decoded.event->code;
    if (code.key == Key::Char) {
      FUZZ_CHECK(code.ch <= 0x10FFFF && (code.ch < 0xD800 || code.ch > 0xDFFF));
    }
    FUZZ_CHECK(code.key != Key::F || code.number >= 1);
  }
  return decoded;
}

// Decodes what is pending the way the terminal does: keys while they are
// complete, the rest kept for the next read. The bytes are copied into a
// buffer of exactly their size, so a read past them is an AddressSanitizer
// report.
void decode_pending(std::vector<uint8_t>& pending, bool more_may_follow, std::vector<KeyEvent>& keys) {
  auto exact = std::make_unique<uint8_t[]>(pending.size());
  std::copy(pending.begin(), pending.end(), exact.get());
  std::span<const uint8_t> bytes(exact.get(), pending.size());
  size_t used = 0;
  while (used < bytes.size()) {
    Decoded decoded = decode_checked(bytes.subspan(used), more_may_follow);
    if (decoded.consumed == 0) break;
    used += decoded.consumed;
    if (decoded.event) keys.push_back(*decoded.event);
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
}

// Chunks of 1 to 8 bytes drawn from `seed`; the whole input in one chunk
// when there is no seed.
std::vector<KeyEvent> decode_in_chunks(std::span<const uint8_t> input, std::optional<uint32_t> seed) {
  std::vector<KeyEvent> keys;
  std::vector<uint8_t> pending;
  size_t fed = 0;
  while (fed < input.size()) {
    size_t chunk = input.size() - fed;
    if (seed) {
      *seed = *seed * 1103515245u + 12345u;
      chunk = std::min<size_t>(1 + (*seed >> 16) % 8, chunk);
    }
    pending.insert(pending.end(), input.begin() + fed, input.begin() + fed + chunk);
    fed += chunk;
    decode_pending(pending, true, keys);
  }
  decode_pending(pending, false, keys);
  FUZZ_CHECK(pending.empty());
  return keys;
}

// An escape sequence that runs past the decoder's length bound is dropped
// where a read ends, so its keys may depend on where the input was split.
bool has_overlong_sequence(std::span<const uint8_t> input) {
  constexpr size_t kBound = 64;
  for (size_t i = 0; i + 1 < input.size(); ++i) {
    if (input[i] != 0x1B || input[i + 1] != '[') continue;
    size_t end = i + 2;
    while (end < input.size() && input[end] >= 0x20 && input[end] <= 0x3F) ++end;
    if (end - i > kBound) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> input(data + 1, size - 1);
  auto whole = decode_in_chunks(input, std::nullopt);
  auto chunked = decode_in_chunks(input, data[0]);
  FUZZ_CHECK(chunked == whole || has_overlong_sequence(input));
  return 0;
}

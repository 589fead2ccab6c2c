#pragma once
// Decoding of incoming TWS messages for a negotiated server version.

#include <optional>
#include <string>
#include <string_view>

#include "tws/messages.h"
#include "tws/wire.h"

namespace talvex::tws {

// Decodes one message payload (the fields after the length prefix). Nothing
// for a message id this client does not use; an error for a truncated or
// malformed message, naming the message id and the failing field.
TwsResult<std::optional<InMessage>> decode_message(std::string_view payload, int server_version);

// Servers from version 153 on escape non-ASCII text as "\uXXXX"; this turns
// such escapes back into UTF-8. Malformed escapes are kept as they are.
std::string decode_unicode_escapes(std::string_view text);

}  // namespace talvex::tws

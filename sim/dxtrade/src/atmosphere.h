#pragma once
// Atmosphere framing of the push channel: with message-size tracking on,
// every message travels as "{length}|{message}", the length counted in
// UTF-16 code units as the JavaScript client counts it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace talvex::sim {

size_t utf16_length(std::string_view utf8);

// "{length}|{text}".
std::string atmosphere_message(std::string_view text);

// The envelope {"accountId","body","type"} of one push message, compact.
std::string envelope_json(const PushMessage& message);

// The first frame of a channel: the tracking id the platform assigns.
std::string tracking_id_frame(std::string_view tracking_id);

// Frames no client can turn into a message: a heartbeat padding piece
// followed by an envelope without type, and a JSON object cut short.
std::vector<std::string> undecodable_frames();

// A fresh random version-4 UUID, lower case with hyphens.
std::string random_uuid();

}  // namespace talvex::sim

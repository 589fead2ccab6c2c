#pragma once
// The kitty keyboard protocol's opening and closing: the query that finds
// out whether the terminal speaks it, the answers to look for, and the
// bytes that turn its key events on and back off. foot, kitty, WezTerm and
// ghostty speak it; elsewhere the query is answered by the device
// attributes alone and nothing is turned on.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace talvex::term {

// Asks for the protocol's flags, then for the primary device attributes.
// Every terminal answers the second; one that speaks the protocol answers
// the first before it.
inline constexpr std::string_view kKeyboardQuery = "\x1b[?u\x1b[c";

// Pushes the flags decode_key understands: disambiguated keys (1), event
// types (2), alternate keys (4), every key as an escape code (8) and the
// text a key types (16). Plain characters such as "!" report their repeats
// only as escape codes; the associated text gives back exactly what they
// type, and the shifted key what Alt+Shift combinations stand for.
inline constexpr std::string_view kKeyboardEnable = "\x1b[>31u";
// Pops them, back to the flags the terminal had before.
inline constexpr std::string_view kKeyboardRestore = "\x1b[<u";

// The flag that makes the terminal report each key's press, repeats and
// release. A terminal may accept the push and still leave it off.
inline constexpr unsigned kReportEventTypes = 2;

struct KeyboardQueryAnswers {
  std::optional<unsigned> flags;  // "CSI ? {flags} u": the terminal speaks the protocol, with these on
  bool attributes = false;        // "CSI ? {attributes} c": no further answer is coming
};

// Looks through terminal input for the two answers; anything else in it
// (keys typed meanwhile) is passed over. Of several flag answers the last
// counts.
KeyboardQueryAnswers find_keyboard_query_answers(std::span<const uint8_t> input);

}  // namespace talvex::term

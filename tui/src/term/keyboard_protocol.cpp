#include "term/keyboard_protocol.h"

#include <climits>

namespace talvex::term {
namespace {

// The flags' decimal number. A number too long to be flags reads as none
// on: nothing is then relied on.
unsigned parse_flags(std::span<const uint8_t> digits) {
  unsigned flags = 0;
  for (uint8_t digit : digits) {
    if (digit < '0' || digit > '9' || flags > (UINT_MAX - 9) / 10) return 0;
    flags = flags * 10 + (digit - '0');
  }
  return flags;
}

}  // namespace

KeyboardQueryAnswers find_keyboard_query_answers(std::span<const uint8_t> input) {
  KeyboardQueryAnswers answers;
  for (size_t at = 0; at + 2 < input.size(); ++at) {
    if (input[at] != 0x1B || input[at + 1] != '[' || input[at + 2] != '?') continue;
    size_t end = at + 3;
    while (end < input.size() && ((input[end] >= '0' && input[end] <= '9') || input[end] == ';')) ++end;
    if (end == input.size()) break;  // the rest has not arrived yet
    if (input[end] == 'u') answers.flags = parse_flags(input.subspan(at + 3, end - at - 3));
    if (input[end] == 'c') answers.attributes = true;
    at = end;
  }
  return answers;
}

}  // namespace talvex::term

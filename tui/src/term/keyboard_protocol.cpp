#include "term/keyboard_protocol.h"

namespace talvex::term {

KeyboardQueryAnswers find_keyboard_query_answers(std::span<const uint8_t> input) {
  KeyboardQueryAnswers answers;
  for (size_t at = 0; at + 2 < input.size(); ++at) {
    if (input[at] != 0x1B || input[at + 1] != '[' || input[at + 2] != '?') continue;
    size_t end = at + 3;
    while (end < input.size() && ((input[end] >= '0' && input[end] <= '9') || input[end] == ';')) ++end;
    if (end == input.size()) break;  // the rest has not arrived yet
    if (input[end] == 'u') answers.flags = true;
    if (input[end] == 'c') answers.attributes = true;
    at = end;
  }
  return answers;
}

}  // namespace talvex::term

#pragma once
// UTF-8 decoding and display widths, independent of the process locale.

#include <cstddef>
#include <string>
#include <string_view>

namespace talvex {

// Decodes the code point starting at text[pos] and advances pos past it.
// A malformed or truncated sequence yields U+FFFD and advances one byte.
char32_t next_code_point(std::string_view text, size_t& pos);

// Appends the UTF-8 encoding of `code_point` (U+FFFD for an invalid one).
void append_utf8(std::string& out, char32_t code_point);

// Terminal columns taken by one code point: 0 for combining marks,
// zero-width characters and control characters, 2 for East Asian wide and
// emoji characters, 1 otherwise ("▌", "×", "—", "…" are 1).
int char_width(char32_t code_point);

// Columns taken by a whole text (control characters count 0).
size_t display_width(std::string_view text);

// Removes the last character (all bytes of its UTF-8 sequence); nothing
// when the text is empty. What Backspace does in a text field.
void pop_last_character(std::string& text);

// The text without leading and trailing white space (space, tab, line
// feed, carriage return, vertical tab, form feed).
std::string_view trim(std::string_view text);

}  // namespace talvex

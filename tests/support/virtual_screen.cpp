/*
 * Turns terminal output into a grid of code points. Bytes pass through a state machine whose
 * state, parameters and half-read character are members, so they outlive a call. Printable
 * characters are written at the cursor, while complete sequences move the cursor or shift and
 * blank cells through shared scroll and erase helpers. Line feeds and scrolls respect the
 * scrolling region. A character in the last column only marks a wrap as pending, and the next
 * character carries it out unless a movement cancels it first.
 */
#include "virtual_screen.h"

#include <algorithm>
#include <charconv>

#include "talvex/unicode.h"

namespace talvex::pty {

// Starting from zero lets resize build the grid, so the same minimum of one row and one column
// applies here.
VirtualScreen::VirtualScreen(int rows, int cols) : rows_(0), cols_(0) {
  resize(rows, cols);
}

// Keeps the top left part of the contents: growth adds blanks, shrinking cuts at the bottom and
// right. The scrolling region goes back to the whole screen, as its old limits may no longer fit.
void VirtualScreen::resize(int rows, int cols) {
  rows_ = std::max(rows, 1);
  cols_ = std::max(cols, 1);
  cells_.resize(static_cast<size_t>(rows_));
  for (auto& line : cells_) line.resize(static_cast<size_t>(cols_), U' ');
  top_ = 0;
  bottom_ = rows_ - 1;
  clamp_cursor();
}

std::string VirtualScreen::row(int index) const {
  std::string out;
  if (index < 0 || index >= rows_) return out;
  for (char32_t ch : cells_[static_cast<size_t>(index)]) talvex::append_utf8(out, ch);
  return out;
}

std::string VirtualScreen::text() const {
  std::string out;
  for (int index = 0; index < rows_; ++index) {
    if (index > 0) out += '\n';
    out += row(index);
  }
  return out;
}

void VirtualScreen::feed(std::string_view bytes) {
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    // A state that uses up the byte continues with the next one; a break passes the byte on to the
    // plain text handling below.
    switch (state_) {
      case State::Utf8:
        if ((c & 0xC0) == 0x80) {
          // Each continuation byte adds six bits. For "€" (E2 82 AC) the code grows from 0x2 to
          // 0x82 to 0x20AC.
          utf8_code_ = (utf8_code_ << 6) | (c & 0x3F);
          if (--utf8_left_ == 0) {
            state_ = State::Ground;
            put(utf8_code_);
          }
          continue;
        }
        state_ = State::Ground;
        // The character was cut short: a replacement is shown for it, and the current byte is then
        // handled afresh, so an escape or letter here is not lost.
        put(U'\uFFFD');
        break;  // the byte starts something new
      case State::Escape:
        if (c == '[') {
          params_.clear();
          state_ = State::Csi;
        } else if (c == ']') {
          state_ = State::Osc;
        } else if (c >= 0x20 && c <= 0x2F) {
          state_ = State::EscapeIntermediate;  // charset designation: one more byte
        } else {
          state_ = State::Ground;
          escape(static_cast<char>(c));
        }
        continue;
      case State::EscapeIntermediate:
        state_ = State::Ground;
        continue;
      case State::Csi:
        // A byte in this range ends the sequence and names its action; the others, such as digits,
        // ";" and "?", are collected for param().
        if (c >= 0x40 && c <= 0x7E) {
          state_ = State::Ground;
          control_sequence(static_cast<char>(c));
        } else {
          params_ += static_cast<char>(c);
        }
        continue;
      case State::Osc:
        // The string's text is dropped; it ends at a bell or at escape and backslash.
        if (c == 0x07) state_ = State::Ground;
        if (c == 0x1B) state_ = State::OscEscape;
        continue;
      case State::OscEscape:
        state_ = c == '\\' ? State::Ground : State::Osc;
        continue;
      case State::Ground:
        break;
    }

    if (c == 0x1B) {
      state_ = State::Escape;
    } else if (c == '\r') {
      col_ = 0;
      wrap_pending_ = false;
    } else if (c == '\n' || c == 0x0B || c == 0x0C) {
      line_feed();
    } else if (c == '\b') {
      if (col_ > 0) --col_;
      wrap_pending_ = false;
    } else if (c == '\t') {
      // Tab stops lie at every eighth column: from column 3 to 8, from 8 to 16, but no further
      // than the last column.
      col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
      wrap_pending_ = false;
    } else if (c < 0x20 || c == 0x7F) {
      // bell, shift in/out and the rest: nothing on screen
    } else if (c < 0x80) {
      put(c);
    } else if ((c & 0xE0) == 0xC0) {
      utf8_code_ = c & 0x1F, utf8_left_ = 1, state_ = State::Utf8;
    } else if ((c & 0xF0) == 0xE0) {
      utf8_code_ = c & 0x0F, utf8_left_ = 2, state_ = State::Utf8;
    } else if ((c & 0xF8) == 0xF0) {
      utf8_code_ = c & 0x07, utf8_left_ = 3, state_ = State::Utf8;
    } else {
      // A continuation byte without a start, or a byte that cannot begin a character.
      put(U'\uFFFD');
    }
  }
}

// With 6 columns, "abcdef" leaves the cursor on column 5 with the wrap pending. A carriage return
// then goes back to the same row, whereas a "g" lands at the start of the next one.
void VirtualScreen::put(char32_t ch) {
  if (wrap_pending_) {
    col_ = 0;
    line_feed();
  }
  cells_[static_cast<size_t>(row_)][static_cast<size_t>(col_)] = ch;
  last_printed_ = ch;
  if (col_ == cols_ - 1) {
    wrap_pending_ = true;
  } else {
    ++col_;
  }
}

void VirtualScreen::line_feed() {
  wrap_pending_ = false;
  // Only the region scrolls. Below it the cursor still moves down, and on the last row of the
  // screen it stays put.
  if (row_ == bottom_) {
    scroll_up(top_, bottom_, 1);
  } else if (row_ < rows_ - 1) {
    ++row_;
  }
}

void VirtualScreen::reverse_line_feed() {
  wrap_pending_ = false;
  if (row_ == top_) {
    scroll_down(top_, bottom_, 1);
  } else if (row_ > 0) {
    --row_;
  }
}

void VirtualScreen::scroll_up(int top, int bottom, int count) {
  // A count above the region's height would push the rotation past its end; limited, it simply
  // blanks the region.
  count = std::min(count, bottom - top + 1);
  auto first = cells_.begin() + top;
  // The rows that leave at the top come round to the bottom and are blanked there: 1 2 3 4 becomes
  // 2 3 4 1, then 2 3 4 and a blank row.
  std::rotate(first, first + count, cells_.begin() + bottom + 1);
  for (int index = bottom - count + 1; index <= bottom; ++index) erase(index, 0, cols_);
}

void VirtualScreen::scroll_down(int top, int bottom, int count) {
  count = std::min(count, bottom - top + 1);
  auto first = cells_.begin() + top;
  auto last = cells_.begin() + bottom + 1;
  std::rotate(first, last - count, last);
  for (int index = top; index < top + count; ++index) erase(index, 0, cols_);
}

void VirtualScreen::erase(int row, int from_col, int to_col) {
  auto& line = cells_[static_cast<size_t>(row)];
  // Callers may pass an end beyond the margin: erasing 5 cells from column 4 of 6 clears columns 4
  // and 5. The row is not checked and must exist.
  from_col = std::clamp(from_col, 0, cols_);
  to_col = std::clamp(to_col, from_col, cols_);
  std::fill(line.begin() + from_col, line.begin() + to_col, U' ');
}

// The n-th numeric parameter (from 0) of the current sequence; a missing or
// zero parameter gives the fallback, as terminals treat them.
int VirtualScreen::param(size_t index, int fallback) const {
  std::string_view rest(params_);
  if (!rest.empty() && (rest.front() == '?' || rest.front() == '>' || rest.front() == '='))
    rest.remove_prefix(1);
  for (size_t i = 0; i < index; ++i) {
    const auto separator = rest.find(';');
    if (separator == std::string_view::npos) return fallback;
    rest.remove_prefix(separator + 1);
  }
  int value = 0;
  // Parsing stops at the first non-digit, so "2;3" gives 2 for index 0. An empty field or a number
  // too large for int gives the fallback.
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || end == rest.data() || value == 0) return fallback;
  return value;
}

void VirtualScreen::clamp_cursor() {
  row_ = std::clamp(row_, 0, rows_ - 1);
  col_ = std::clamp(col_, 0, cols_ - 1);
}

void VirtualScreen::control_sequence(char final_byte) {
  const bool private_mode = !params_.empty() && params_.front() == '?';
  const int n = param(0, 1);
  // Cancelled before any action, or the next character would still wrap from a position the cursor
  // has left. The cases may put the cursor outside the grid, since the clamp at the end brings it
  // back.
  wrap_pending_ = false;
  switch (final_byte) {
    case 'H':
    case 'f':
      row_ = param(0, 1) - 1;
      col_ = param(1, 1) - 1;
      break;
    case 'A':
      // The region's top stops a cursor that starts at or below it; one that starts above can go
      // up to row 0.
      row_ = std::max(row_ - n, row_ >= top_ ? top_ : 0);
      break;
    case 'B':
      row_ = std::min(row_ + n, row_ <= bottom_ ? bottom_ : rows_ - 1);
      break;
    case 'C':
      col_ += n;
      break;
    case 'D':
      col_ -= n;
      break;
    case 'E':
      row_ += n, col_ = 0;
      break;
    case 'F':
      row_ -= n, col_ = 0;
      break;
    case 'G':
    case '`':
      col_ = n - 1;
      break;
    case 'd':
      row_ = n - 1;
      break;
    case 'J': {
      // Zero is a mode of its own here, so the default of 1 in n would not do.
      const int mode = param(0, 0);
      if (mode == 0) {
        erase(row_, col_, cols_);
        for (int index = row_ + 1; index < rows_; ++index) erase(index, 0, cols_);
      } else if (mode == 1) {
        for (int index = 0; index < row_; ++index) erase(index, 0, cols_);
        erase(row_, 0, col_ + 1);
      } else {
        for (int index = 0; index < rows_; ++index) erase(index, 0, cols_);
      }
      break;
    }
    case 'K': {
      const int mode = param(0, 0);
      if (mode == 0) erase(row_, col_, cols_);
      if (mode == 1) erase(row_, 0, col_ + 1);
      if (mode == 2) erase(row_, 0, cols_);
      break;
    }
    case 'X':
      erase(row_, col_, col_ + n);
      break;
    case 'P': {
      auto& line = cells_[static_cast<size_t>(row_)];
      const int count = std::min(n, cols_ - col_);
      // Deleting 2 at column 1 of "abcdef" rotates to "adefbc", and blanking the last two cells
      // leaves "adef".
      std::rotate(line.begin() + col_, line.begin() + col_ + count, line.end());
      erase(row_, cols_ - count, cols_);
      break;
    }
    case '@': {
      auto& line = cells_[static_cast<size_t>(row_)];
      const int count = std::min(n, cols_ - col_);
      // Inserting 2 at column 1 of "abcdef" rotates to "aefbcd", and blanking the two cells at the
      // cursor gives "a  bcd".
      std::rotate(line.begin() + col_, line.end() - count, line.end());
      erase(row_, col_, col_ + count);
      break;
    }
    case 'L':
      // The cursor's row serves as the top of the scroll, so the lines above it stay. Outside the
      // region no line moves.
      if (row_ >= top_ && row_ <= bottom_) scroll_down(row_, bottom_, n);
      col_ = 0;
      break;
    case 'M':
      if (row_ >= top_ && row_ <= bottom_) scroll_up(row_, bottom_, n);
      col_ = 0;
      break;
    case 'S':
      scroll_up(top_, bottom_, n);
      break;
    case 'T':
      scroll_down(top_, bottom_, n);
      break;
    case 'b':
      for (int i = 0; i < n; ++i) put(last_printed_);
      return;  // a repeat may leave a wrap pending
    case 'r':
      // With "?" this is a request to restore modes, which must leave the region alone.
      if (private_mode) break;
      top_ = param(0, 1) - 1;
      bottom_ = param(1, rows_) - 1;
      // A region of fewer than two rows, or one that reaches below the screen, is replaced by the
      // whole screen.
      if (top_ >= bottom_ || bottom_ >= rows_) top_ = 0, bottom_ = rows_ - 1;
      row_ = 0, col_ = 0;
      break;
    case 's':
      saved_row_ = row_, saved_col_ = col_;
      break;
    case 'u':
      // The position may have been saved on a larger screen; the clamp below fits it to the
      // present one.
      row_ = saved_row_, col_ = saved_col_;
      break;
    default:
      break;  // attributes, modes, reports: nothing on screen
  }
  clamp_cursor();
}

void VirtualScreen::escape(char final_byte) {
  switch (final_byte) {
    case '7':
      saved_row_ = row_, saved_col_ = col_;
      break;
    case '8':
      row_ = saved_row_, col_ = saved_col_, wrap_pending_ = false;
      break;
    case 'M':
      reverse_line_feed();
      break;
    case 'D':
      line_feed();
      break;
    case 'E':
      // Unlike a plain line feed, this one also goes to the first column.
      col_ = 0, line_feed();
      break;
    case 'c':
      for (int index = 0; index < rows_; ++index) erase(index, 0, cols_);
      row_ = col_ = 0, top_ = 0, bottom_ = rows_ - 1, wrap_pending_ = false;
      break;
    default:
      break;
  }
}

}  // namespace talvex::pty

#include "term/key.h"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ui/unicode.h"

namespace talvex::term {
namespace {

constexpr uint8_t kEsc = 0x1B;
// An escape sequence longer than this is garbage; it is dropped whole.
constexpr size_t kMaxSequence = 64;

Decoded key(KeyCode code, size_t consumed, KeyModifiers modifiers = KeyModifier::NONE) {
  return Decoded{KeyEvent{code, modifiers}, consumed};
}
Decoded nothing(size_t consumed) {
  return Decoded{std::nullopt, consumed};
}
constexpr Decoded kIncomplete{std::nullopt, 0};

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
KeyModifiers modifiers_from_parameter(int parameter) {
  if (parameter < 2) return KeyModifier::NONE;
  int bits = parameter - 1;
  KeyModifiers modifiers = KeyModifier::NONE;
  if (bits & 1) modifiers |= KeyModifier::SHIFT;
  if (bits & (2 | 8)) modifiers |= KeyModifier::ALT;
  if (bits & 4) modifiers |= KeyModifier::CONTROL;
  return modifiers;
}

// "CSI {n} ~" keys.
std::optional<KeyCode> tilde_key(int number) {
  static constexpr std::array<std::pair<int, Key>, 8> kNamed{{
      {1, Key::Home},
      {2, Key::Insert},
      {3, Key::Delete},
      {4, Key::End},
      {5, Key::PageUp},
      {6, Key::PageDown},
      {7, Key::Home},
      {8, Key::End},
  }};
  for (auto [n, named] : kNamed) {
    if (n == number) return KeyCode(named);
  }
  // F1-F20 skip the numbers 16, 22, 27 and 30.
  static constexpr std::array<int, 20> kFunction{11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                                 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (size_t i = 0; i < kFunction.size(); ++i) {
    if (kFunction[i] == number) return KeyCode::function(static_cast<uint8_t>(i + 1));
  }
  return std::nullopt;
}

// Keys named by the final byte of "CSI ... {final}" and "SS3 {final}".
std::optional<KeyCode> final_byte_key(uint8_t final_byte) {
  static constexpr std::array<std::pair<uint8_t, KeyCode>, 11> kKeys{{
      {'A', Key::Up},
      {'B', Key::Down},
      {'C', Key::Right},
      {'D', Key::Left},
      {'H', Key::Home},
      {'F', Key::End},
      {'Z', Key::Tab},
      {'P', KeyCode::function(1)},
      {'Q', KeyCode::function(2)},
      {'R', KeyCode::function(3)},
      {'S', KeyCode::function(4)},
  }};
  for (auto [byte, code] : kKeys) {
    if (byte == final_byte) return code;
  }
  return std::nullopt;
}

std::vector<int> parameters(std::span<const uint8_t> bytes) {
  std::vector<int> values{0};
  for (uint8_t byte : bytes) {
    if (byte == ';' || byte == ':') {
      values.push_back(0);
    } else if (byte >= '0' && byte <= '9' && values.back() < 100000) {
      values.back() = values.back() * 10 + (byte - '0');
    }
  }
  return values;
}

// A "CSI {codepoint};{modifiers}:{event} u" key (the fixterms / kitty form).
Decoded codepoint_key(const std::vector<int>& params, size_t consumed) {
  KeyModifiers modifiers = modifiers_from_parameter(params.size() > 1 ? params[1] : 1);
  // Event 2 is a repeat, 3 a release: only presses are keys.
  if (params.size() > 2 && params[2] >= 2) return nothing(consumed);
  switch (params[0]) {
    case 9:
      return key(Key::Tab, consumed, modifiers);
    case 13:
      return key(Key::Enter, consumed, modifiers);
    case 27:
      return key(Key::Esc, consumed, modifiers);
    case 127:
      return key(Key::Backspace, consumed, modifiers);
    default:
      break;
  }
  auto c = static_cast<char32_t>(params[0]);
  if (c < 0x20 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return nothing(consumed);
  return key(KeyCode::character(c), consumed, modifiers);
}

// "ESC [" has been seen at input[0..1].
Decoded decode_csi(std::span<const uint8_t> input, bool more_may_follow) {
  // The Linux console's F1-F5: "ESC [ [ A" to "ESC [ [ E".
  if (input.size() > 2 && input[2] == '[') {
    if (input.size() == 3)
      return more_may_follow ? kIncomplete : key(KeyCode::character('['), 2, KeyModifier::ALT);
    uint8_t letter = input[3];
    if (letter >= 'A' && letter <= 'E')
      return key(KeyCode::function(static_cast<uint8_t>(letter - 'A' + 1)), 4);
    return nothing(4);
  }
  size_t end = 2;
  while (end < input.size() && input[end] >= 0x20 && input[end] <= 0x3F) ++end;
  if (end == input.size()) {
    if (end > kMaxSequence) return nothing(end);
    if (more_may_follow) return kIncomplete;
    return end == 2 ? key(KeyCode::character('['), 2, KeyModifier::ALT) : nothing(end);
  }
  uint8_t final_byte = input[end];
  if (final_byte < 0x40 || final_byte > 0x7E) return nothing(end);  // broken: drop what came before
  const size_t consumed = end + 1;
  auto body = input.subspan(2, end - 2);
  std::vector<int> params = parameters(body);
  if (!body.empty() && (body[0] == '<' || body[0] == '?' || body[0] == '>')) return nothing(consumed);

  if (final_byte == 'M' && body.empty()) {
    // An X10 mouse report carries three raw bytes.
    if (input.size() < consumed + 3) return more_may_follow ? kIncomplete : nothing(input.size());
    return nothing(consumed + 3);
  }
  if (final_byte == '~') {
    if (params[0] == 200 || params[0] == 201) return nothing(consumed);  // paste markers
    auto code = tilde_key(params[0]);
    if (!code) return nothing(consumed);
    return key(*code, consumed, modifiers_from_parameter(params.size() > 1 ? params[1] : 1));
  }
  if (final_byte == 'u') return codepoint_key(params, consumed);
  auto code = final_byte_key(final_byte);
  if (!code) return nothing(consumed);
  KeyModifiers modifiers = modifiers_from_parameter(params.size() > 1 ? params[1] : 1);
  if (final_byte == 'Z') modifiers |= KeyModifier::SHIFT;  // back-tab
  return key(*code, consumed, modifiers);
}

// "ESC O" has been seen at input[0..1].
Decoded decode_ss3(std::span<const uint8_t> input, bool more_may_follow) {
  if (input.size() == 2)
    return more_may_follow ? kIncomplete : key(KeyCode::character('O'), 2, KeyModifier::ALT);
  uint8_t final_byte = input[2];
  if (final_byte == 'M') return key(Key::Enter, 3);  // keypad Enter
  auto code = final_byte_key(final_byte);
  if (!code || final_byte == 'Z') return nothing(3);
  return key(*code, 3);
}

size_t utf8_length(uint8_t lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

Decoded decode_utf8(std::span<const uint8_t> input, bool more_may_follow) {
  size_t length = utf8_length(input[0]);
  if (input[0] >= 0x80 && input[0] < 0xC0) return nothing(1);  // a stray continuation byte
  size_t available = std::min(length, input.size());
  for (size_t i = 1; i < available; ++i) {
    if ((input[i] & 0xC0) != 0x80) return nothing(1);
  }
  if (available < length) return more_may_follow ? kIncomplete : nothing(available);
  std::string_view text(reinterpret_cast<const char*>(input.data()), length);
  size_t pos = 0;
  char32_t c = ui::next_code_point(text, pos);
  bool replacement_typed = text == "\xEF\xBF\xBD";
  if (pos != length || (c == 0xFFFD && !replacement_typed)) return nothing(1);
  if (c >= 0x80 && c < 0xA0) return nothing(length);  // C1 controls are no keys
  return key(KeyCode::character(c), length);
}

Decoded decode_control(uint8_t byte) {
  switch (byte) {
    case 0x00:
      return key(KeyCode::character(' '), 1, KeyModifier::CONTROL);
    case 0x08:
    case 0x7F:
      return key(Key::Backspace, 1);
    case 0x09:
      return key(Key::Tab, 1);
    case 0x0A:
    case 0x0D:
      return key(Key::Enter, 1);
    default:
      break;
  }
  if (byte <= 0x1A) return key(KeyCode::character(U'a' + (byte - 1)), 1, KeyModifier::CONTROL);
  // 0x1C-0x1F: Ctrl+4 to Ctrl+7 on most terminals.
  return key(KeyCode::character(U'4' + (byte - 0x1C)), 1, KeyModifier::CONTROL);
}

Decoded decode_plain(std::span<const uint8_t> input, bool more_may_follow) {
  uint8_t byte = input[0];
  if (byte < 0x20 || byte == 0x7F) return decode_control(byte);
  return decode_utf8(input, more_may_follow);
}

}  // namespace

std::string KeyCode::utf8() const {
  std::string text;
  if (key == Key::Char) ui::append_utf8(text, ch);
  return text;
}

Decoded decode_key(std::span<const uint8_t> input, bool more_may_follow) {
  if (input.empty()) return kIncomplete;
  if (input[0] != kEsc) return decode_plain(input, more_may_follow);
  if (input.size() == 1) return more_may_follow ? kIncomplete : key(Key::Esc, 1);

  uint8_t second = input[1];
  if (second == '[') return decode_csi(input, more_may_follow);
  if (second == 'O') return decode_ss3(input, more_may_follow);
  if (second == kEsc) {
    // "ESC ESC [ ..." is an escape sequence with Alt held; otherwise the
    // first Esc is a key of its own.
    if (input.size() == 2 && more_may_follow) return kIncomplete;
    if (input.size() > 2 && (input[2] == '[' || input[2] == 'O')) {
      Decoded inner = decode_key(input.subspan(1), more_may_follow);
      if (inner.consumed == 0) return kIncomplete;
      if (inner.event) inner.event->modifiers |= KeyModifier::ALT;
      return Decoded{inner.event, inner.consumed + 1};
    }
    return key(Key::Esc, 1);
  }
  Decoded inner = decode_plain(input.subspan(1), more_may_follow);
  if (inner.consumed == 0) return kIncomplete;
  if (inner.event) inner.event->modifiers |= KeyModifier::ALT;
  return Decoded{inner.event, inner.consumed + 1};
}

std::string describe(const KeyEvent& event) {
  static constexpr std::array<const char*, 17> kNames{
      "Char",   "Backspace", "Enter", "Left",    "Right",  "Up",     "Down", "Home", "End",
      "PageUp", "PageDown",  "Tab",   "BackTab", "Delete", "Insert", "F",    "Esc"};
  const KeyCode& code = event.code;
  std::string text;
  if (code.key == Key::Char) {
    text = fmt::format("Char('{}')", code.utf8());
  } else if (code.key == Key::F) {
    text = fmt::format("F({})", code.number);
  } else {
    text = kNames[static_cast<size_t>(code.key)];
  }
  if (event.has(KeyModifier::SHIFT)) text += "+SHIFT";
  if (event.has(KeyModifier::CONTROL)) text += "+CONTROL";
  if (event.has(KeyModifier::ALT)) text += "+ALT";
  return text;
}

}  // namespace talvex::term

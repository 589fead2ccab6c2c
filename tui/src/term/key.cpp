#include "term/key.h"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "talvex/unicode.h"

namespace talvex::term {
namespace {

constexpr uint8_t kEsc = 0x1B;
// An escape sequence longer than this is garbage; it is dropped whole.
constexpr size_t kMaxSequence = 64;

Decoded key(KeyCode code, size_t consumed, KeyModifiers modifiers = KeyModifier::NONE,
            KeyKind kind = KeyKind::Press) {
  return Decoded{KeyEvent{code, modifiers, kind}, consumed};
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

// The key a table of (number, key) rows gives `wanted`, if any.
template <class Number, size_t N>
std::optional<KeyCode> look_up(const std::array<std::pair<Number, KeyCode>, N>& table, int wanted) {
  for (const auto& [number, code] : table) {
    if (number == wanted) return code;
  }
  return std::nullopt;
}

// "CSI {n} ~" keys.
std::optional<KeyCode> tilde_key(int number) {
  static constexpr std::array<std::pair<int, KeyCode>, 8> kNamed{{
      {1, Key::Home},
      {2, Key::Insert},
      {3, Key::Delete},
      {4, Key::End},
      {5, Key::PageUp},
      {6, Key::PageDown},
      {7, Key::Home},
      {8, Key::End},
  }};
  if (auto named = look_up(kNamed, number)) return named;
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
  return look_up(kKeys, final_byte);
}

// The numbers of a control sequence: fields apart at ';', the sub-fields of
// a field apart at ':'. A missing or empty number reads as 0.
class CsiParameters {
 public:
  explicit CsiParameters(std::span<const uint8_t> body) {
    for (uint8_t byte : body) {
      if (byte == ';') {
        fields_.emplace_back(1, 0);
      } else if (byte == ':') {
        fields_.back().push_back(0);
      } else if (byte >= '0' && byte <= '9' && fields_.back().back() < 100000) {
        fields_.back().back() = fields_.back().back() * 10 + (byte - '0');
      }
    }
  }

  int at(size_t field, size_t sub = 0) const {
    if (field >= fields_.size() || sub >= fields_[field].size()) return 0;
    return fields_[field][sub];
  }
  // The second field is "{modifiers}:{event type}" in every key form.
  KeyModifiers modifiers() const { return modifiers_from_parameter(at(1)); }
  KeyKind kind() const {
    switch (at(1, 1)) {
      case 2:
        return KeyKind::Repeat;
      case 3:
        return KeyKind::Release;
      default:
        return KeyKind::Press;
    }
  }

 private:
  std::vector<std::vector<int>> fields_{{0}};
};

// Enter, Tab, Backspace and Esc keep their control code as key number.
std::optional<KeyCode> control_code_key(int number) {
  static constexpr std::array<std::pair<int, KeyCode>, 4> kKeys{{
      {9, Key::Tab},
      {13, Key::Enter},
      {27, Key::Esc},
      {127, Key::Backspace},
  }};
  return look_up(kKeys, number);
}

// The kitty keyboard protocol numbers keys without a character of their
// own from the Unicode private use area. Those not listed here (lock, media
// and print keys, and the modifier keys pressed on their own) are no keys.
constexpr int kPrivateUseFirst = 57344;
constexpr int kPrivateUseLast = 63743;
constexpr int kF13 = 57376;
constexpr int kF35 = 57398;
constexpr int kKeypad0 = 57399;
constexpr int kKeypad9 = 57408;

std::optional<KeyCode> private_use_key(int number) {
  static constexpr std::array<std::pair<int, KeyCode>, 18> kKeypad{{
      {57409, KeyCode::character('.')},
      {57410, KeyCode::character('/')},
      {57411, KeyCode::character('*')},
      {57412, KeyCode::character('-')},
      {57413, KeyCode::character('+')},
      {57414, Key::Enter},
      {57415, KeyCode::character('=')},
      {57416, KeyCode::character(',')},
      {57417, Key::Left},
      {57418, Key::Right},
      {57419, Key::Up},
      {57420, Key::Down},
      {57421, Key::PageUp},
      {57422, Key::PageDown},
      {57423, Key::Home},
      {57424, Key::End},
      {57425, Key::Insert},
      {57426, Key::Delete},
  }};
  if (number >= kKeypad0 && number <= kKeypad9) return KeyCode::character(U'0' + (number - kKeypad0));
  if (number >= kF13 && number <= kF35) return KeyCode::function(static_cast<uint8_t>(13 + number - kF13));
  return look_up(kKeypad, number);
}

bool is_text_character(int c) {
  return c >= 0x20 && c <= 0x10FFFF && !(c >= 0x7F && c < 0xA0) && !(c >= 0xD800 && c <= 0xDFFF);
}

// The character of a "CSI {key}:{shifted key};{modifiers}:{event};{text} u"
// event. With Ctrl held it is the key itself, as the legacy control bytes
// have it (Ctrl+Shift+A is Ctrl+a); otherwise the text the key typed, else
// its shifted form while Shift is held, else the key (an ASCII letter
// upper-cased while Shift is held).
std::optional<char32_t> typed_character(const CsiParameters& params, KeyModifiers modifiers) {
  const int number = params.at(0);
  const bool shift = (modifiers & KeyModifier::SHIFT) != 0;
  const int shifted_letter = shift && number >= 'a' && number <= 'z' ? number - 'a' + 'A' : number;
  const int candidates[] = {
      (modifiers & KeyModifier::CONTROL) ? number : 0,
      params.at(2),
      shift ? params.at(0, 1) : 0,
      shifted_letter,
  };
  for (int c : candidates) {
    if (is_text_character(c)) return static_cast<char32_t>(c);
  }
  return std::nullopt;
}

// A "CSI … u" key: the fixterms form, and the kitty keyboard protocol's
// with alternate keys, event types and associated text.
Decoded codepoint_key(const CsiParameters& params, size_t consumed) {
  const KeyModifiers modifiers = params.modifiers();
  const int number = params.at(0);
  auto named = control_code_key(number);
  if (!named && number >= kPrivateUseFirst && number <= kPrivateUseLast) {
    named = private_use_key(number);
    if (!named) return nothing(consumed);
  }
  if (named) return key(*named, consumed, modifiers, params.kind());
  const auto c = typed_character(params, modifiers);
  if (!c) return nothing(consumed);
  // Shift went into the character, as it does for plain text.
  const auto without_shift = static_cast<KeyModifiers>(modifiers & ~KeyModifier::SHIFT);
  return key(KeyCode::character(*c), consumed, without_shift, params.kind());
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
  const CsiParameters params(body);
  if (!body.empty() && (body[0] == '<' || body[0] == '?' || body[0] == '>')) return nothing(consumed);

  if (final_byte == 'M' && body.empty()) {
    // An X10 mouse report carries three raw bytes.
    if (input.size() < consumed + 3) return more_may_follow ? kIncomplete : nothing(input.size());
    return nothing(consumed + 3);
  }
  if (final_byte == '~') {
    if (params.at(0) == 200 || params.at(0) == 201) return nothing(consumed);  // paste markers
    auto code = tilde_key(params.at(0));
    if (!code) return nothing(consumed);
    return key(*code, consumed, params.modifiers(), params.kind());
  }
  if (final_byte == 'u') return codepoint_key(params, consumed);
  auto code = final_byte_key(final_byte);
  if (!code) return nothing(consumed);
  KeyModifiers modifiers = params.modifiers();
  if (final_byte == 'Z') modifiers |= KeyModifier::SHIFT;  // back-tab
  return key(*code, consumed, modifiers, params.kind());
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
  char32_t c = talvex::next_code_point(text, pos);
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
  if (key == Key::Char) talvex::append_utf8(text, ch);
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
  if (event.kind == KeyKind::Repeat) text += " repeat";
  if (event.kind == KeyKind::Release) text += " release";
  return text;
}

}  // namespace talvex::term

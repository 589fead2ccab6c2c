/*
 * Turns configured key and action texts into values through small lookup tables, then finds the
 * binding for a pressed key by comparing those values. parse_hotkeys() keeps one entry per
 * binding, in the configured order, even when its key or action is not recognised. That order
 * matters, because match_hotkey() returns the first entry that fits.
 */
#include "session/hotkeys.h"

#include <algorithm>
#include <array>
#include <utility>

namespace talvex {
namespace {

constexpr std::array<std::pair<std::string_view, term::KeyModifiers>, 3> kModifierWords = {{
    {"Shift", term::KeyModifier::SHIFT},
    {"Alt", term::KeyModifier::ALT},
    {"Ctrl", term::KeyModifier::CONTROL},
}};

const std::array<std::pair<std::string_view, term::KeyCode>, 9> kKeyNames = {{
    {"Enter", term::Key::Enter},
    {"Esc", term::Key::Esc},
    {"Tab", term::Key::Tab},
    {"Backspace", term::Key::Backspace},
    {"Up", term::Key::Up},
    {"Down", term::Key::Down},
    {"Left", term::Key::Left},
    {"Right", term::Key::Right},
    {"Space", term::KeyCode::character(U' ')},
}};

constexpr std::array<std::pair<std::string_view, HotkeyAction>, 4> kActions = {{
    {"limit_buy", HotkeyAction::LimitBuy},
    {"limit_sell", HotkeyAction::LimitSell},
    {"close_position", HotkeyAction::ClosePosition},
    {"close_half", HotkeyAction::CloseHalf},
}};

}  // namespace

HotkeyAction parse_hotkey_action(std::string_view text) {
  const auto found = std::ranges::find(kActions, text, &std::pair<std::string_view, HotkeyAction>::first);
  return found == kActions.end() ? HotkeyAction::Unknown : found->second;
}

std::optional<HotkeyKey> parse_hotkey_key(std::string_view text) {
  HotkeyKey parsed;
  size_t start = 0;
  // For "Ctrl+Shift+x" the loop sets the CONTROL and SHIFT bits and leaves start at the "x", which
  // becomes the key name.
  for (size_t plus = text.find('+'); plus != std::string_view::npos; plus = text.find('+', start)) {
    const std::string_view word = text.substr(start, plus - start);
    for (const auto& [name, bit] : kModifierWords) {
      if (word == name) parsed.modifiers |= bit;
    }
    start = plus + 1;
  }
  const std::string_view name = text.substr(start);
  // The size counts bytes, so a character that UTF-8 encodes in several bytes is looked up among
  // the names instead. The cast keeps a byte above 127 from turning negative.
  if (name.size() == 1) {
    parsed.code = term::KeyCode::character(static_cast<unsigned char>(name[0]));
    return parsed;
  }
  for (const auto& [key_name, code] : kKeyNames) {
    if (name == key_name) {
      parsed.code = code;
      return parsed;
    }
  }
  return std::nullopt;
}

std::vector<Hotkey> parse_hotkeys(const std::vector<HotkeyBinding>& bindings) {
  std::vector<Hotkey> hotkeys;
  hotkeys.reserve(bindings.size());
  for (const auto& binding : bindings) {
    hotkeys.push_back(Hotkey{binding, parse_hotkey_key(binding.key), parse_hotkey_action(binding.action)});
  }
  return hotkeys;
}

// The result points into `hotkeys`, so it must not be used after that vector is replaced or
// resized.
const Hotkey* match_hotkey(const std::vector<Hotkey>& hotkeys, const term::KeyCode& code,
                           term::KeyModifiers modifiers) {
  const auto with_shift = static_cast<term::KeyModifiers>(modifiers | term::KeyModifier::SHIFT);
  for (const auto& hotkey : hotkeys) {
    const auto& key = hotkey.key;
    // The allowance goes one way: a "!" reported without modifiers matches a "Shift+!" binding,
    // but a key reported with SHIFT does not match a binding without it.
    if (key && key->code == code && (key->modifiers == modifiers || key->modifiers == with_shift))
      return &hotkey;
  }
  return nullptr;
}

bool places_order(HotkeyAction action) {
  return action != HotkeyAction::Unknown;
}

}  // namespace talvex

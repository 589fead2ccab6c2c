#pragma once
// The terminal's TOML configuration file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talvex/error.h"

namespace talvex {

enum class BrokerType { DxTrade, Ibkr };

// "dxtrade" or "ibkr".
std::string_view broker_type_name(BrokerType type);

// Which IBKR market data to ask for: Auto takes delayed prices where live
// ones are not subscribed; Live asks for live prices only.
enum class MarketDataMode { Auto, Live };

// "auto" or "live".
std::string_view market_data_mode_name(MarketDataMode mode);

struct BrokerConfig {
  BrokerType broker_type = BrokerType::DxTrade;
  std::string base_url;
  std::optional<std::string> gateway_address;  // host:port of TWS / IB Gateway
  std::optional<int32_t> client_id;
  // Read once at start-up and moved to the credential store; never saved.
  std::optional<std::string> username;
  std::optional<std::string> password;
  MarketDataMode market_data = MarketDataMode::Auto;  // ibkr only
  // How many market data lines the terminal keeps open at once (ibkr only);
  // TWS's basic allowance is 100, and other programs on the same login
  // share it. Above 0.
  uint32_t max_market_data_lines = 50;

  friend bool operator==(const BrokerConfig&, const BrokerConfig&) = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;

  friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

struct TuiConfig {
  uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;
  // A lost connection is made again by itself; false: the screen says the
  // stream was lost and waits for the trader.
  bool auto_reconnect = true;
  // Where the terminal cannot tell a held key from presses, a second press
  // of the same order hotkey this soon after the one before is ignored; 0
  // turns that off.
  uint32_t hotkey_guard_ms = 400;

  friend bool operator==(const TuiConfig&, const TuiConfig&) = default;
};

struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;      // when given, a finite number above 0
  std::optional<double> price_offset;  // when given, a finite number
  // Protection sent with a buy or sell: price distances from the entry, the
  // stop on the losing side, the target on the winning side. Each, when
  // given, a finite number above 0.
  std::optional<double> stop_offset{};
  std::optional<double> target_offset{};
  // Money lost if the stop fills: with stop_offset it sizes the entry in
  // place of quantity. When given, a finite number above 0.
  std::optional<double> risk{};

  friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

// The symbols whose quotes the dashboard lists, in the trader's order.
struct WatchlistConfig {
  std::vector<std::string> symbols;  // as normalize_watchlist leaves them

  friend bool operator==(const WatchlistConfig&, const WatchlistConfig&) = default;
};

// Upper-cased, blanks around each symbol trimmed, empty entries and repeats
// (after the first) dropped; the order is kept.
std::vector<std::string> normalize_watchlist(const std::vector<std::string>& symbols);

// The built-in hotkey table, used when the file has no `hotkeys` key.
std::vector<HotkeyBinding> default_hotkeys();

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  WatchlistConfig watchlist;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;  // kept and written back; colours ignore it

  // Writes the configuration as TOML (never username or password) to
  // `path`, or to default_config_path() when absent or empty. The file is
  // replaced atomically: written beside the target, then renamed over it.
  // Hotkeys that loading would refuse are not written: ConfigError "Failed
  // to serialize config: {the loader's message}".
  Result<void> save(std::optional<std::string_view> path) const;

  friend bool operator==(const Config&, const Config&) = default;
};

// $HOME/.config/talvex/config.toml; ConfigError "Cannot determine home
// directory" when HOME is unset or not valid UTF-8.
Result<std::filesystem::path> default_config_path();

// Parses TOML text into a Config with every default applied. The error is
// the reader's own message (e.g. "missing field `broker`"), or a hotkey no
// broker should see: "hotkeys[{i}].quantity must be a number above 0" (the
// same for stop_offset, target_offset and risk), "hotkeys[{i}].price_offset
// must be a finite number", "hotkeys[{i}].risk needs stop_offset", or a key
// the dashboard keeps for itself: "hotkeys[{i}]: Shift+F is reserved for
// flatten", "…: Shift+K is reserved for cancel all", "…: / is reserved for the
// symbol line" (i counts the file's hotkeys from 0).
std::expected<Config, std::string> parse_config(std::string_view toml_text);

// Reads and parses the file at `path`: ConfigError "Config file not found:
// {path}. Copy config.example.toml to {path}", "Failed to read {path}: {e}"
// or "Failed to parse {path}: {e}".
Result<Config> load_config(const std::filesystem::path& path);

}  // namespace talvex

/*
 * Turns TOML text into a Config and writes a Config back to disk. Loading runs from load_config
 * through parse_config to one read function per table, each driving a TableReader that holds its
 * first failure until the function returns it. Saving runs from Config::save through serialize to
 * replace_file. An absent optional key leaves the Config's own default in place. Keys the readers
 * never ask for are ignored, so the next save drops them.
 */
#include "talvex/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <toml++/toml.h>

#include "talvex/utf8.h"

namespace talvex {
namespace {

// Operating-system error text as users see it elsewhere in the program.
std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// Words the found type for the "invalid type" messages; the default branch takes the date and time
// types together.
const char* toml_type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    default:
      return "date or time";
  }
}

using ReadError = std::string;

// Maps the fields of one TOML table; the first failure sticks.
class TableReader {
 public:
  // Keeps a reference, so the table must outlive the reader. `path` only serves the messages and
  // is empty for the root table.
  TableReader(const toml::table& table, std::string path) : table_(table), path_(std::move(path)) {}

  // After a failure this returns null even for a key that exists, which turns later reads into
  // no-ops. Callers can therefore read many fields in a row and test error() once at the end.
  const toml::node* find(std::string_view key) const {
    return error_ ? nullptr : table_.get(key);
  }

  void required_missing(std::string_view key) {
    if (!error_) error_ = fmt::format("missing field `{}`{}", key, where());
  }

  void text(std::string_view key, std::optional<std::string>& out) {
    if (const toml::node* node = find(key)) {
      if (auto value = node->value<std::string>(); node->is_string() && value) {
        out = *value;
      } else {
        wrong_type(key, *node, "a string");
      }
    }
  }

  void required_text(std::string_view key, std::string& out) {
    std::optional<std::string> value;
    // Null can also mean an earlier failure; required_missing then keeps that first message. An
    // empty string counts as present.
    if (!find(key)) {
      required_missing(key);
      return;
    }
    text(key, value);
    if (value) out = std::move(*value);
  }

  void boolean(std::string_view key, bool& out) {
    if (const toml::node* node = find(key)) {
      // The type is tested before value<bool>(), which may convert other types, so `allow_live =
      // 1` is reported as a wrong type.
      if (node->is_boolean()) {
        out = *node->value<bool>();
      } else {
        wrong_type(key, *node, "a boolean");
      }
    }
  }

  // TOML integers are signed 64-bit; `low`/`high` narrow the accepted range.
  std::optional<int64_t> integer(std::string_view key, int64_t low, int64_t high, const char* expected) {
    const toml::node* node = find(key);
    if (!node) return std::nullopt;
    if (!node->is_integer()) {
      wrong_type(key, *node, expected);
      return std::nullopt;
    }
    int64_t value = *node->value<int64_t>();
    if (value < low || value > high) {
      // With the i32 range, client_id = 3000000000 gives "invalid value: integer `3000000000`,
      // expected i32 for key `broker.client_id`".
      if (!error_) error_ = fmt::format("invalid value: integer `{}`, expected {}{}", value, expected, at(key));
      return std::nullopt;
    }
    return value;
  }

  void number(std::string_view key, std::optional<double>& out) {
    if (const toml::node* node = find(key)) {
      // is_number() takes integers as well as floats, so `quantity = 2` reads as 2.0.
      if (node->is_number()) {
        out = *node->value<double>();
      } else {
        wrong_type(key, *node, "a number");
      }
    }
  }

  // Null means either an absent key or a wrong type; only error() tells the two apart.
  const toml::table* table(std::string_view key) {
    const toml::node* node = find(key);
    if (!node) return nullptr;
    if (!node->is_table()) {
      wrong_type(key, *node, "a table");
      return nullptr;
    }
    return node->as_table();
  }

  void fail_with(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  std::string child_path(std::string_view key) const { return path_.empty() ? std::string(key) : path_ + "." + std::string(key); }
  const std::optional<ReadError>& error() const { return error_; }

 private:
  std::string where() const { return path_.empty() ? "" : fmt::format(" in `{}`", path_); }
  std::string at(std::string_view key) const { return fmt::format(" for key `{}`", child_path(key)); }

  void wrong_type(std::string_view key, const toml::node& node, const char* expected) {
    if (!error_) error_ = fmt::format("invalid type: {}, expected {}{}", toml_type_name(node), expected, at(key));
  }

  const toml::table& table_;
  std::string path_;
  std::optional<ReadError> error_;
};

std::optional<ReadError> read_broker(const toml::table& table, BrokerConfig& broker) {
  TableReader r(table, "broker");
  std::optional<std::string> type;
  r.text("broker_type", type);
  // Still empty when the key is absent or was not a string; in both cases broker_type keeps its
  // value.
  if (type) {
    if (*type == "dxtrade") {
      broker.broker_type = BrokerType::DxTrade;
    } else if (*type == "ibkr") {
      broker.broker_type = BrokerType::Ibkr;
    } else {
      r.fail_with(fmt::format("unknown variant `{}`, expected `dxtrade` or `ibkr` for key `broker.broker_type`", *type));
    }
  }
  r.required_text("base_url", broker.base_url);
  r.text("gateway_address", broker.gateway_address);
  if (auto id = r.integer("client_id", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                          "i32")) {
    // The range passed to integer() makes this narrowing lossless.
    broker.client_id = static_cast<int32_t>(*id);
  }
  r.text("username", broker.username);
  r.text("password", broker.password);
  return r.error();
}

std::optional<ReadError> read_account(const toml::table& table, AccountConfig& account) {
  TableReader r(table, "account");
  r.text("id", account.id);
  r.boolean("allow_live", account.allow_live);
  return r.error();
}

std::optional<ReadError> read_tui(const toml::table& table, TuiConfig& tui) {
  TableReader r(table, "tui");
  // The lower bound of 0 keeps a negative number from wrapping to a huge value in the unsigned
  // cast; 0 itself is accepted.
  if (auto refresh = r.integer("refresh_ms", 0, std::numeric_limits<int64_t>::max(), "u64")) {
    tui.refresh_ms = static_cast<uint64_t>(*refresh);
  }
  r.text("debug_log", tui.debug_log);
  return r.error();
}

std::optional<ReadError> read_hotkey(const toml::table& table, size_t index, HotkeyBinding& binding) {
  // The zero-based index goes into the path, so a third entry without a key reports "missing field
  // `key` in `hotkeys[2]`".
  TableReader r(table, fmt::format("hotkeys[{}]", index));
  r.required_text("key", binding.key);
  r.required_text("action", binding.action);
  r.number("quantity", binding.quantity);
  r.number("price_offset", binding.price_offset);
  return r.error();
}

std::optional<ReadError> read_hotkeys(const toml::node& node, std::vector<HotkeyBinding>& hotkeys) {
  const toml::array* array = node.as_array();
  if (!array) return fmt::format("invalid type: {}, expected an array of tables for key `hotkeys`", toml_type_name(node));
  // A list in the file replaces the one already in the Config instead of adding to it, and an
  // empty array leaves no hotkeys. A failure further down can leave the list half filled, but
  // parse_config then discards the whole Config.
  hotkeys.clear();
  for (size_t i = 0; i < array->size(); ++i) {
    const toml::table* entry = (*array)[i].as_table();
    if (!entry) return fmt::format("invalid type: {}, expected a table for key `hotkeys[{}]`", toml_type_name((*array)[i]), i);
    HotkeyBinding binding;
    if (auto error = read_hotkey(*entry, i, binding)) return error;
    hotkeys.push_back(std::move(binding));
  }
  return std::nullopt;
}

std::optional<ReadError> read_config(const toml::table& root, Config& config) {
  TableReader r(root, "");
  const toml::table* broker = r.table("broker");
  // Tested before the null check below, so that a `broker` of the wrong type is not reported as
  // missing.
  if (r.error()) return r.error();
  if (!broker) return std::string("missing field `broker`");
  if (auto error = read_broker(*broker, config.broker)) return error;
  // A wrong type here also gives null. No check is needed at once: the reader stays failed, the
  // lookups below find nothing, and the last line returns the error.
  if (const toml::table* account = r.table("account")) {
    if (auto error = read_account(*account, config.account)) return error;
  }
  if (const toml::table* tui = r.table("tui")) {
    if (auto error = read_tui(*tui, config.tui)) return error;
  }
  if (const toml::node* hotkeys = r.find("hotkeys")) {
    if (auto error = read_hotkeys(*hotkeys, config.hotkeys)) return error;
  }
  r.text("theme", config.theme);
  return r.error();
}

// ---------------------------------------------------------------------------
// Writing. The layout is ours: one key per line, tables in a fixed order.

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Plain char may be signed, and then the bytes of a multi-byte UTF-8 character would compare
    // below 0x20 and be escaped one by one.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{:04X}", byte);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string toml_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  // Keeps a whole number a TOML float: 2.0 formats as "2" and becomes "2.0", while 0.05 and
  // exponent forms such as "1e+20" stay as they are.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

Result<std::string> serialize(const Config& config) {
  // TOML integers are signed 64-bit, so a larger unsigned value would produce a file that cannot
  // be loaded again. read_tui cannot yield such a value; only code that sets the field can.
  if (config.tui.refresh_ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return fail(Error::config(fmt::format("Failed to serialize config: integer {} is out of range for TOML",
                                          config.tui.refresh_ms)));
  }
  std::string out;
  auto line = [&](std::string_view key, const std::string& value) { out += fmt::format("{} = {}\n", key, value); };
  // Top-level keys must come before the first table header, since TOML assigns any key after a
  // header to that table.
  if (config.theme) line("theme", toml_string(*config.theme));
  // An emptied hotkey table is written as an empty array at the top level:
  // leaving the key out would bring the built-in hotkeys back at the next
  // start.
  if (config.hotkeys.empty()) line("hotkeys", "[]");
  if (!out.empty()) out += "\n";

  // The username and password are not written, so saving a Config that was read with them leaves a
  // file without them.
  out += "[broker]\n";
  line("broker_type", toml_string(broker_type_name(config.broker.broker_type)));
  line("base_url", toml_string(config.broker.base_url));
  if (config.broker.gateway_address) line("gateway_address", toml_string(*config.broker.gateway_address));
  if (config.broker.client_id) line("client_id", std::to_string(*config.broker.client_id));

  out += "\n[account]\n";
  if (config.account.id) line("id", toml_string(*config.account.id));
  line("allow_live", config.account.allow_live ? "true" : "false");

  out += "\n[tui]\n";
  line("refresh_ms", std::to_string(config.tui.refresh_ms));
  if (config.tui.debug_log) line("debug_log", toml_string(*config.tui.debug_log));

  for (const HotkeyBinding& binding : config.hotkeys) {
    out += "\n[[hotkeys]]\n";
    line("key", toml_string(binding.key));
    line("action", toml_string(binding.action));
    if (binding.quantity) line("quantity", toml_float(*binding.quantity));
    if (binding.price_offset) line("price_offset", toml_float(*binding.price_offset));
  }
  return out;
}

// Writes `text` beside `target` and renames it over the target, so a crash
// or a full disk never leaves a half-written configuration behind. A new
// file gets the usual 0666-minus-umask mode; an existing one keeps its mode.
Result<void> replace_file(const std::filesystem::path& target, const std::string& text) {
  auto failure = [&](int error) {
    return fail(Error::config(fmt::format("Failed to write {}: {}", target.string(), os_error_text(error))));
  };
  // The temporary file sits in the target's directory because rename works only within one file
  // system. mkstemp fills in the X's in place, so `temp` then holds the real name for the rename
  // or the unlink.
  std::string temp = target.string() + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return failure(errno);
  struct stat existing {};
  mode_t mode;
  if (::stat(target.c_str(), &existing) == 0) {
    // The mask drops the file-type bits of st_mode and keeps the permission bits.
    mode = existing.st_mode & 07777;
  } else {
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 a new file gets 0666 & ~022 = 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  int error = 0;
  // mkstemp creates the file with mode 0600, so without this step the rename would change the
  // target's permissions.
  if (::fchmod(fd, mode) != 0) error = errno;
  size_t written = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
  // interrupted by a signal is repeated.
  while (error == 0 && written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
    } else {
      written += static_cast<size_t>(n);
    }
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // a file whose contents were never stored.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closed on failure too, so the descriptor never leaks; an error from close counts only if
  // nothing failed earlier.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  // Every failure after mkstemp ends here with the target's old contents intact. The code was
  // saved in `error` because unlink may overwrite errno.
  if (error != 0) {
    ::unlink(temp.c_str());
    return failure(error);
  }
  return {};
}

}  // namespace

// These spellings must match the ones read_broker accepts, or a saved file would not load.
std::string_view broker_type_name(BrokerType type) { return type == BrokerType::Ibkr ? "ibkr" : "dxtrade"; }

// The values are key, action, quantity and price offset; the close actions leave both numbers
// unset.
std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},    {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},             {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<std::filesystem::path> default_config_path() {
  const char* home = std::getenv("HOME");
  // A HOME that is not valid UTF-8 counts as unknown.
  if (home == nullptr || !is_valid_utf8(home)) return fail(Error::config("Cannot determine home directory"));
  return std::filesystem::path(home) / ".config" / "talvex" / "config.toml";
}

std::expected<Config, std::string> parse_config(std::string_view toml_text) {
  Config config;
  try {
    toml::table root = toml::parse(toml_text);
    if (auto error = read_config(root, config)) return std::unexpected(*error);
  } catch (const toml::parse_error& error) {
    const auto& where = error.source().begin;
    return std::unexpected(fmt::format("{} at line {}, column {}", error.description(), where.line, where.column));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return config;
}

Result<Config> load_config(const std::filesystem::path& path) {
  std::string shown = path.string();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail(Error::config(fmt::format("Config file not found: {0}. Copy config.example.toml to {0}", shown)));
  }
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  // Opening a directory as a stream can succeed, so the type from stat is tested as well. An empty
  // file passes this test and fails later in parsing with "missing field `broker`".
  if (!file || file.bad() || S_ISDIR(info.st_mode)) {
    // EIO stands in when errno is zero, so the message never pairs a failure with the text for
    // success.
    int error = S_ISDIR(info.st_mode) ? EISDIR : (errno != 0 ? errno : EIO);
    return fail(Error::config(fmt::format("Failed to read {}: {}", shown, os_error_text(error))));
  }
  auto config = parse_config(text.str());
  if (!config) return fail(Error::config(fmt::format("Failed to parse {}: {}", shown, config.error())));
  return std::move(*config);
}

Result<void> Config::save(std::optional<std::string_view> path) const {
  std::filesystem::path target;
  // An empty path counts as none and selects the default file.
  if (path && !path->empty()) {
    target = std::filesystem::path(*path);
  } else {
    auto default_path = default_config_path();
    if (!default_path) return fail(default_path.error());
    target = std::move(*default_path);
  }
  // A bare file name has no parent, so there is nothing to create; directories that already exist
  // are no error.
  if (target.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) {
      return fail(Error::config(fmt::format("Failed to create config directory {}: {}", target.parent_path().string(),
                                            os_error_text(error.value()))));
    }
  }
  // The whole text is built before the file is touched, so an out-of-range value leaves the old
  // file as it was.
  auto text = serialize(*this);
  if (!text) return fail(text.error());
  return replace_file(target, *text);
}

}  // namespace talvex

/*
 * Feeds TOML text to parse_config and load_config and writes Config values with save, comparing
 * defaults, error texts and the written file with what they must be. Cases that write files work
 * in a TempDir of their own, and the two tests that depend on HOME swap it through HomeOverride
 * for one scope, so neither leaks into the next test. Error cases are mostly table rows run in a
 * loop, each pairing an input with the message it must give. Loading and saving are tied together
 * by reading saved files back and by holding save to the hotkey rules of the loader.
 */
#include "talvex/config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

namespace talvex {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test. The object owns it and deletes it with all its contents when the
// scope ends, also when an ASSERT returns from the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the generated name over the six X characters in place, so the pattern has to
    // be a writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "talvex-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Returns the file's whole content. A file that cannot be opened gives an empty string, so a
// missing file shows up as a failed comparison and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets or unsets HOME for one scope.
class HomeOverride {
 public:
  explicit HomeOverride(const char* value) {
    // The value is copied before HOME changes, because the pointer from getenv may not survive the
    // setenv or unsetenv that follows.
    if (const char* old = std::getenv("HOME")) old_ = old;
    // A null value removes the variable; the last argument of setenv makes it replace a value
    // already there.
    value ? ::setenv("HOME", value, 1) : ::unsetenv("HOME");
  }
  ~HomeOverride() { old_ ? ::setenv("HOME", old_->c_str(), 1) : ::unsetenv("HOME"); }

 private:
  // No value means HOME was not set at all, which the destructor restores with unsetenv; a HOME
  // that was set but empty is put back as empty.
  std::optional<std::string> old_;
};

// Only base_url is given here, the one key a [broker] table cannot do without; the values checked
// below come from the loader.
TEST(ConfigTest, MinimalFileGetsEveryDefault) {
  auto config = parse_config("[broker]\nbase_url = \"https://x\"\n");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->broker.broker_type, BrokerType::DxTrade);
  EXPECT_EQ(config->broker.market_data, MarketDataMode::Auto);
  EXPECT_EQ(config->tui.refresh_ms, 100u);
  EXPECT_EQ(config->tui.hotkey_guard_ms, 400u);
  EXPECT_EQ(config->broker.max_market_data_lines, 50u);
  EXPECT_TRUE(config->watchlist.symbols.empty());
  EXPECT_FALSE(config->account.allow_live);
  EXPECT_EQ(config->hotkeys, default_hotkeys());
  // This must be an ASSERT: the two lines below index elements 2 and 5, which exist only if the
  // list holds six bindings.
  ASSERT_EQ(config->hotkeys.size(), 6u);
  EXPECT_EQ(config->hotkeys[2], (HotkeyBinding{"Alt+1", "limit_sell", 1.0, 0.05}));
  EXPECT_EQ(config->hotkeys[5], (HotkeyBinding{"Shift+X", "close_position", std::nullopt, std::nullopt}));
}

TEST(ConfigTest, LoadErrorsCarryTheReadersMessage) {
  struct Case {
    const char* toml;
    // Only the start is compared, since the reader may add more detail. An empty text therefore
    // matches whatever the message is, and such a row checks just that loading fails.
    const char* message_start;
  };
  // The two large integers do not fit 32 bits: 3000000000 is past the signed maximum 2147483647,
  // and 5000000000 is past the unsigned maximum 4294967295. Rows that expect an unknown variant or
  // a wrong type give base_url where they need it, so that its absence is not the error reported.
  const Case cases[] = {
      {"", "missing field `broker`"},
      {"[broker]\n", "missing field `base_url`"},
      {"[broker]\nbase_url = \"u\"\nbroker_type = \"x\"\n",
       "unknown variant `x`, expected `dxtrade` or `ibkr`"},
      {"[broker]\nbase_url = \"u\"\nmarket_data = \"delayed\"\n",
       "unknown variant `delayed`, expected `auto` or `live` for key `broker.market_data`"},
      {"[broker]\nbase_url = \"u\"\nmarket_data = true\n", "invalid type: boolean, expected a string"},
      {"[broker]\nbase_url = 5\n", "invalid type: integer, expected a string"},
      {"[broker]\nbase_url = \"u\"\nclient_id = 3000000000\n", "invalid value: integer `3000000000`"},
      {"[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n", "invalid value: integer `-1`"},
      {"[broker]\nbase_url = \"u\"\n[tui]\nhotkey_guard_ms = 5000000000\n",
       "invalid value: integer `5000000000`"},
      {"[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"a\"\n", "missing field `action`"},
      {"[broker]\nbase_url = \"u\"\nmax_market_data_lines = 0\n",
       "invalid value: integer `0`, expected u32 above 0 for key `broker.max_market_data_lines`"},
      {"[broker]\nbase_url = \"u\"\n[watchlist]\nsymbols = \"AAPL\"\n",
       "invalid type: string, expected an array of strings for key `watchlist.symbols`"},
      {"[broker]\nbase_url = \"u\"\n[watchlist]\nsymbols = [\"AAPL\", 5]\n",
       "invalid type: integer, expected a string in the array for key `watchlist.symbols`"},
      {"[broker]\nbase_url = \"u\"\nbase_url = \"v\"\n", ""},  // duplicate key: a TOML syntax error
      {"broker = 1\n", "invalid type: integer, expected a table"},
      {"[#x]\n[broker]\nbase_url = \"u\"\n", "Error while parsing key: expected bare key starting character"},
      {"[[ =]]\n", "Error while parsing key: expected bare key starting character"},
      {"[broker]\nbase_url = \"u\" \u00e9\n", ""},
  };
  for (const Case& c : cases) {
    auto config = parse_config(c.toml);
    ASSERT_FALSE(config) << c.toml;
    EXPECT_TRUE(config.error().starts_with(c.message_start)) << c.toml << " → " << config.error();
  }
}

// A hotkey whose quantity or offset no broker should see fails the load,
// naming the binding by its place in the file's hotkeys array.
TEST(ConfigTest, HotkeyQuantityAndOffsetMustBeUsableNumbers) {
  struct Case {
    const char* values;  // of the third binding
    const char* message;
  };
  // Indexes in the messages count from 0, so the third binding is hotkeys[2]. Minus zero equals
  // zero and NaN is not above anything, so both fail the rule for quantities. A risk needs
  // stop_offset beside it, and target_offset does not stand in for it.
  const Case cases[] = {
      {"quantity = 0", "hotkeys[2].quantity must be a number above 0"},
      {"quantity = -1.5", "hotkeys[2].quantity must be a number above 0"},
      {"quantity = -0.0", "hotkeys[2].quantity must be a number above 0"},
      {"quantity = nan", "hotkeys[2].quantity must be a number above 0"},
      {"quantity = +inf", "hotkeys[2].quantity must be a number above 0"},
      {"quantity = -inf", "hotkeys[2].quantity must be a number above 0"},
      {"price_offset = nan", "hotkeys[2].price_offset must be a finite number"},
      {"price_offset = +inf", "hotkeys[2].price_offset must be a finite number"},
      {"price_offset = -inf", "hotkeys[2].price_offset must be a finite number"},
      {"quantity = 2\nprice_offset = inf", "hotkeys[2].price_offset must be a finite number"},
      {"stop_offset = 0", "hotkeys[2].stop_offset must be a number above 0"},
      {"stop_offset = -0.2", "hotkeys[2].stop_offset must be a number above 0"},
      {"target_offset = nan", "hotkeys[2].target_offset must be a number above 0"},
      {"stop_offset = 0.2\nrisk = inf", "hotkeys[2].risk must be a number above 0"},
      {"risk = 250", "hotkeys[2].risk needs stop_offset"},
      {"risk = 250\ntarget_offset = 0.4", "hotkeys[2].risk needs stop_offset"},
  };
  // The text ends inside the third [[hotkeys]] table, so the lines a case appends become keys of
  // that binding. The two valid bindings before it make a wrong index visible.
  const std::string head =
      "[broker]\nbase_url = \"u\"\n"
      "[[hotkeys]]\nkey = \"a\"\naction = \"limit_buy\"\nquantity = 1\n"
      "[[hotkeys]]\nkey = \"b\"\naction = \"close_half\"\n"
      "[[hotkeys]]\nkey = \"c\"\naction = \"limit_sell\"\n";
  for (const Case& c : cases) {
    auto config = parse_config(head + c.values + "\n");
    ASSERT_FALSE(config) << c.values;
    EXPECT_EQ(config.error(), c.message) << c.values;
  }
  // The edges that stay: the smallest quantity above 0, a negative or zero
  // offset, and neither key at all.
  for (const char* fine : {"quantity = 5e-324", "price_offset = -0.05", "price_offset = 0", "",
                           "stop_offset = 0.2\nrisk = 250\ntarget_offset = 0.4"}) {
    // The literal 5e-324 rounds to the smallest positive double, a subnormal, so a reader that
    // flushed it to 0 would fail here. The last text passes because its risk comes with a
    // stop_offset.
    auto config = parse_config(head + fine + "\n");
    EXPECT_TRUE(config) << fine << " → " << config.error();
  }
}

// F, K and / belong to the dashboard (flatten, cancel all, the symbol
// line): no binding may take them, however its key text spells them.
TEST(ConfigTest, ReservedKeysCannotBeBound) {
  struct Case {
    const char* key;
    const char* message;  // none: the key may be bound
  };
  // A capital letter counts as Shift with that letter, so F, Shift+F and Shift+f are one reserved
  // key while a plain f stays free. For / a lone Shift makes no difference. Adding Alt or Ctrl
  // gives another key, which may be bound.
  const Case cases[] = {
      {"Shift+F", "hotkeys[1]: Shift+F is reserved for flatten"},
      {"F", "hotkeys[1]: Shift+F is reserved for flatten"},
      {"Shift+f", "hotkeys[1]: Shift+F is reserved for flatten"},
      {"Shift+K", "hotkeys[1]: Shift+K is reserved for cancel all"},
      {"K", "hotkeys[1]: Shift+K is reserved for cancel all"},
      {"Meta+K", "hotkeys[1]: Shift+K is reserved for cancel all"},  // an unknown word changes no key
      {"/", "hotkeys[1]: / is reserved for the symbol line"},
      {"Shift+/", "hotkeys[1]: / is reserved for the symbol line"},
      {"Alt+F", nullptr},
      {"Ctrl+K", nullptr},
      {"f", nullptr},
      {"Shift+Alt+/", nullptr},
  };
  for (const Case& c : cases) {
    // The key under test goes into the second binding, after a harmless one, hence the index 1 in
    // the messages.
    auto config = parse_config(
        fmt::format("[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"a\"\naction = \"limit_buy\"\n"
                    "[[hotkeys]]\nkey = \"{}\"\naction = \"limit_sell\"\n",
                    c.key));
    if (c.message) {
      ASSERT_FALSE(config) << c.key;
      EXPECT_EQ(config.error(), c.message) << c.key;
    } else {
      EXPECT_TRUE(config) << c.key << " → " << config.error();
    }
  }
}

// Saving refuses what loading would refuse, so a saved file always loads.
TEST(ConfigTest, SaveRefusesHotkeysThatWouldNotLoad) {
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  struct Case {
    HotkeyBinding binding;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Fields are given by position: key, action, quantity, price_offset, stop_offset, target_offset,
  // risk. The risk row has to spell out the two empty offsets before its 100.0.
  const Case cases[] = {
      {{"x", "limit_buy", 0.0, std::nullopt}, "hotkeys[1].quantity must be a number above 0"},
      {{"x", "limit_buy", nan, std::nullopt}, "hotkeys[1].quantity must be a number above 0"},
      {{"x", "limit_buy", 1.0, -inf}, "hotkeys[1].price_offset must be a finite number"},
      {{"x", "limit_buy", 1.0, std::nullopt, std::nullopt, std::nullopt, 100.0},
       "hotkeys[1].risk needs stop_offset"},
      {{"Shift+K", "limit_buy", 1.0, std::nullopt}, "hotkeys[1]: Shift+K is reserved for cancel all"},
  };
  for (const Case& c : cases) {
    Config config;
    // A binding that may be saved comes first, so the refused one has index 1 and the message must
    // name the right element.
    config.hotkeys = {{"Shift+X", "close_position", std::nullopt, std::nullopt}, c.binding};
    auto saved = config.save(path.string());
    ASSERT_FALSE(saved) << c.message;
    EXPECT_EQ(saved.error().display(),
              fmt::format("config error: Failed to serialize config: {}", c.message));
    // The refusal has to come before the target file is created. All rows share this path, so a
    // file left by one would also fail the rows after it.
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(ConfigTest, NonAsciiLetterAfterALineEndingBackslash) {
  auto config = parse_config("[broker]\nbase_url = \"\"\"\\\n  \u00e9\u00a7\"\"\"\n");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->broker.base_url, "\u00e9\u00a7");
}

TEST(ConfigTest, FullFileReadsEveryKey) {
  // The theme stands on the first line because a top-level key has to come before the first table
  // header; after [broker] it would belong to that table.
  auto config = parse_config(R"(theme = "dark"
[broker]
broker_type = "ibkr"
base_url = ""
gateway_address = "127.0.0.1:4002"
client_id = 7
market_data = "live"
max_market_data_lines = 90
username = "u"
password = "p"
[account]
id = "DU1"
allow_live = true
[tui]
refresh_ms = 250
debug_log = "~/t.log"
auto_reconnect = false
hotkey_guard_ms = 0
[watchlist]
symbols = [" aapl", "MSFT", "", "msft ", "brk.b"]
[[hotkeys]]
key = "F1"
action = "limit_buy"
quantity = 3
price_offset = -0.5
)");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->theme, "dark");
  EXPECT_EQ(config->broker.broker_type, BrokerType::Ibkr);
  EXPECT_EQ(config->broker.client_id, 7);
  EXPECT_EQ(config->broker.market_data, MarketDataMode::Live);
  EXPECT_EQ(config->broker.password, "p");
  EXPECT_EQ(config->account.id, "DU1");
  EXPECT_EQ(config->tui.refresh_ms, 250u);
  EXPECT_FALSE(config->tui.auto_reconnect);
  // Zero is a legal guard time, whereas max_market_data_lines refuses 0.
  EXPECT_EQ(config->tui.hotkey_guard_ms, 0u);
  EXPECT_EQ(config->broker.max_market_data_lines, 90u);
  // Upper-cased, trimmed, blanks and repeats dropped, in the file's order.
  EXPECT_EQ(config->watchlist.symbols, (std::vector<std::string>{"AAPL", "MSFT", "BRK.B"}));
  // Bindings in the file replace the default ones and are not added to them, so exactly one
  // remains.
  EXPECT_EQ(config->hotkeys, (std::vector<HotkeyBinding>{{"F1", "limit_buy", 3.0, -0.5}}));
}

TEST(ConfigTest, SaveWritesKnownKeysInOrderAndNeverTheLogin) {
  TempDir dir;
  // The directory sub does not exist yet, so save has to create it before writing.
  fs::path path = dir.path() / "sub" / "config.toml";
  Config config =
      *parse_config("[broker]\nbase_url = \"https://x\"\nusername = \"u\"\npassword = \"secret\"\n");
  config.hotkeys = {{"Alt+1", "limit_sell", 1.0, 0.05},
                    {"Shift+X", "close_position", std::nullopt, std::nullopt},
                    {"Alt+3", "limit_buy", std::nullopt, std::nullopt, 0.2, 0.4, 250.0}};
  ASSERT_TRUE(config.save(path.string()));
  // The whole text is compared, which also shows what is left out: the username and password, the
  // empty watchlist, and settings such as max_market_data_lines that still hold their default. The
  // quantity is written as 1.0, so it stays a float in TOML.
  EXPECT_EQ(read_file(path),
            "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://x\"\n\n"
            "[account]\nallow_live = false\n\n"
            "[tui]\nrefresh_ms = 100\nhotkey_guard_ms = 400\n\n"
            "[[hotkeys]]\nkey = \"Alt+1\"\naction = \"limit_sell\"\nquantity = 1.0\nprice_offset = 0.05\n\n"
            "[[hotkeys]]\nkey = \"Shift+X\"\naction = \"close_position\"\n\n"
            "[[hotkeys]]\nkey = \"Alt+3\"\naction = \"limit_buy\"\nstop_offset = 0.2\ntarget_offset = 0.4\n"
            "risk = 250.0\n");
  EXPECT_EQ(parse_config(read_file(path))->hotkeys, config.hotkeys);  // the reader takes back each field
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(ConfigTest, SaveThenLoadGivesTheSameConfig) {
  TempDir dir;
  fs::path path = dir.path() / "config.toml";
  Config config;
  // Quotes and backslashes here, and the tab in the account id below, must be escaped on writing
  // or the file would not read back to the same text.
  config.theme = "a \"quoted\" \\ theme";
  // The two empty optionals are the username and password. Save never writes them, so a value here
  // would break the equality at the end.
  config.broker = {BrokerType::Ibkr, "",           "127.0.0.1:4002",    -5,
                   std::nullopt,     std::nullopt, MarketDataMode::Live};
  config.account = {"DU\t1", true};
  config.broker.max_market_data_lines = 7;
  config.tui = {50, "~/log", false, 750};
  // These symbols are already trimmed, upper-case and free of repeats, because loading normalises
  // the list and would otherwise change it.
  config.watchlist.symbols = {"AAPL", "BRK \"B\"", "MSFT"};
  // An empty list must be written out as hotkeys = [], since a file without the key loads the
  // default bindings. That line has to stand before [broker] to remain a top-level key.
  config.hotkeys = {};
  ASSERT_TRUE(config.save(path.string()));
  auto loaded = load_config(path);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(*loaded, config);
  EXPECT_TRUE(
      read_file(path).starts_with("theme = \"a \\\"quoted\\\" \\\\ theme\"\nhotkeys = []\n\n[broker]\n"));
}

TEST(ConfigTest, SaveKeepsTheModeOfAnExistingFile) {
  TempDir dir;
  fs::path path = dir.path() / "config.toml";
  // The temporary stream closes at the end of this statement, so the file exists when its mode is
  // changed.
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(Config{}.save(path.string()));
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file-type bits of st_mode and keeps the permissions. A file newly created
  // under the common umask 022 would show 0644 here.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ConfigTest, SaveFailures) {
  {
    // An empty path makes save use the default location, which is derived from HOME; with HOME
    // unset there is none.
    HomeOverride home(nullptr);
    auto result = Config{}.save("");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "config error: Cannot determine home directory");
    EXPECT_FALSE(default_config_path());
  }
  TempDir dir;
  // A regular file stands where the parent directory should be, so creating that directory fails
  // for root too.
  fs::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  auto result = Config{}.save((blocker / "config.toml").string());
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      result.error().message().starts_with("Failed to create config directory " + blocker.string() + ": "));

  if (::geteuid() != 0) {  // root writes anywhere
    // Mode 0500 takes away the right to create entries in the directory. It stays empty, so
    // TempDir can still remove it.
    fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    auto denied = Config{}.save((locked / "config.toml").string());
    ASSERT_FALSE(denied);
    EXPECT_TRUE(denied.error().message().starts_with("Failed to write "));
  }

  Config huge;
  // TOML integers are signed 64-bit with a maximum of 9223372036854775807, so this value cannot be
  // written.
  huge.tui.refresh_ms = UINT64_MAX;
  auto too_big = huge.save((dir.path() / "c.toml").string());
  ASSERT_FALSE(too_big);
  EXPECT_TRUE(too_big.error().message().starts_with("Failed to serialize config: "));
}

TEST(ConfigTest, DefaultPathAndLoadMessages) {
  {
    // The override ends with this block, before the checks on loading run.
    HomeOverride home("/home/trader");
    EXPECT_EQ(*default_config_path(), fs::path("/home/trader/.config/talvex/config.toml"));
  }
  EXPECT_EQ(load_config("/nonexistent/c.toml").error().display(),
            "config error: Config file not found: /nonexistent/c.toml. Copy config.example.toml to "
            "/nonexistent/c.toml");
  TempDir dir;
  fs::path bad = dir.path() / "bad.toml";
  std::ofstream(bad) << "[broker\n";
  EXPECT_TRUE(load_config(bad).error().message().starts_with("Failed to parse " + bad.string() + ": "));
  // A directory exists, so the not-found message does not apply and the failure comes from reading
  // it.
  EXPECT_TRUE(
      load_config(dir.path()).error().message().starts_with("Failed to read " + dir.path().string() + ": "));
}

}  // namespace
}  // namespace talvex

// The watchlist's keys on the dashboard: Tab's focus cycle through the
// watchlist, the selected watchlist row as the active symbol, and `+` and
// Delete changing the list in force and in the configuration file.

#include "dashboard/watchlist_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/app.h"
#include "app/tests/broker_double.h"
#include "dashboard/keys.h"

namespace talvex {
namespace {

using term::Key;
using term::KeyCode;

// A broker with too few market data lines for the whole watchlist.
class ShortOfLines : public testing::FakeHandle {
 public:
  Result<std::size_t> watch_quotes(std::span<const std::string_view> symbols) const override {
    std::lock_guard lock(mutex);
    watched.emplace_back(symbols.begin(), symbols.end());
    return without;
  }
  std::size_t without = 0;
  mutable std::mutex mutex;
  mutable std::vector<std::vector<std::string>> watched;
};

class WatchlistKeysTest : public ::testing::Test {
 protected:
  WatchlistKeysTest() : app_ptr(testing::make_app(dir)), app(*app_ptr) {
    if (const char* home = std::getenv("HOME")) saved_home = home;
    setenv("HOME", dir.path().c_str(), 1);
    app.session.config.broker.base_url = "https://dx";
  }
  ~WatchlistKeysTest() override {
    if (saved_home) {
      setenv("HOME", saved_home->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  void press(KeyCode code) { normal_key(app.session, app.view, code, term::KeyModifier::NONE); }
  std::vector<std::string> saved_symbols() const {
    auto loaded = load_config(dir.path() / ".config" / "talvex" / "config.toml");
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().display());
    return loaded ? loaded->watchlist.symbols : std::vector<std::string>{"(not saved)"};
  }

  testing::TempDir dir;
  std::unique_ptr<App> app_ptr;
  App& app;
  std::optional<std::string> saved_home;
  std::shared_ptr<ShortOfLines> handle = std::make_shared<ShortOfLines>();
};

TEST_F(WatchlistKeysTest, TabCyclesWatchlistPositionsOrdersAndTheRowMakesTheSymbolActive) {
  testing::connect_double(app, handle);
  testing::connection(app).state.positions = {testing::position("TSLA", 1)};
  testing::connection(app).orders.insert_or_assign("1", testing::order("1", "NVDA", "t1"));
  app.session.config.watchlist.symbols = {"AAPL", "MSFT"};

  struct Step {
    bool watchlist, orders;
    const char* active;  // after the loop's pass
  };
  const Step cycle[] = {
      {false, true, "NVDA"}, {true, false, "AAPL"}, {false, false, "TSLA"}, {false, true, "NVDA"}};
  for (const Step& step : cycle) {
    press(Key::Tab);
    update_from_broker(app);
    EXPECT_EQ(app.view.watchlist_focus, step.watchlist);
    EXPECT_EQ(app.view.orders_focus, step.orders);
    EXPECT_EQ(app.session.active_symbol(), step.active);
  }
  press(Key::Tab);  // to the watchlist again
  press(Key::Down);
  update_from_broker(app);
  EXPECT_EQ(app.view.watchlist_table.selected, 1u);
  EXPECT_EQ(app.session.active_symbol(), "MSFT");
  EXPECT_EQ(handle->subscriptions.back(), std::vector<std::string>{"MSFT"});

  // x does not close a position from the watchlist.
  press(KeyCode::character('x'));
  EXPECT_TRUE(handle->closes.empty());

  // An empty watchlist is passed over, and cannot keep the focus.
  app.session.config.watchlist.symbols.clear();
  update_from_broker(app);
  EXPECT_FALSE(app.view.watchlist_focus);
  press(Key::Tab);  // positions → orders
  press(Key::Tab);
  EXPECT_FALSE(app.view.watchlist_focus);
  EXPECT_FALSE(app.view.orders_focus);
}

TEST_F(WatchlistKeysTest, PlusAndDeleteChangeTheListAndSaveTheConfiguration) {
  testing::connect_double(app, handle);
  testing::connection(app).active_symbol = "AAPL";
  app.session.config.watchlist.symbols = {"MSFT"};

  press(KeyCode::character('+'));
  EXPECT_EQ(app.view.status, "Added AAPL to the watchlist");
  const std::vector<std::string> both{"MSFT", "AAPL"};
  EXPECT_EQ(app.session.config.watchlist.symbols, both);
  EXPECT_EQ(saved_symbols(), both);
  EXPECT_EQ(handle->watched.back(), both);  // the broker is asked for the new list's quotes

  press(KeyCode::character('+'));
  EXPECT_EQ(app.view.status, "AAPL is on the watchlist already");
  EXPECT_EQ(app.session.config.watchlist.symbols, both);

  press(Key::Delete);  // the watchlist does not have the focus
  EXPECT_EQ(app.view.status, "Select a watchlist row (Tab) to remove it");
  EXPECT_EQ(app.session.config.watchlist.symbols, both);

  app.view.watchlist_focus = true;
  app.view.watchlist_table.selected = 0;
  press(Key::Delete);
  EXPECT_EQ(app.view.status, "Removed MSFT from the watchlist");
  EXPECT_EQ(app.session.config.watchlist.symbols, std::vector<std::string>{"AAPL"});
  EXPECT_EQ(saved_symbols(), std::vector<std::string>{"AAPL"});
  update_from_broker(app);
  EXPECT_EQ(app.view.watchlist_table.selected, 0u);  // the row that took its place
  EXPECT_EQ(app.session.active_symbol(), "AAPL");

  // A broker short of lines says how many symbols go without.
  handle->without = 2;
  testing::connection(app).active_symbol = "IBM";
  press(KeyCode::character('+'));
  EXPECT_EQ(app.view.status, "Watchlist exceeds the 50 market data lines — 2 symbols without quotes");
  EXPECT_EQ(saved_symbols(), (std::vector<std::string>{"AAPL", "IBM"}));
}

TEST_F(WatchlistKeysTest, ASaveThatFailsIsShownAndTheListStaysInForce) {
  testing::connection(app).active_symbol = "AAPL";
  // The configuration directory cannot be made under a file.
  std::ofstream(dir.path() / ".config") << "a file";
  press(KeyCode::character('+'));
  EXPECT_TRUE(app.view.status.starts_with("Watchlist not saved: ")) << app.view.status;
  EXPECT_EQ(app.session.config.watchlist.symbols, std::vector<std::string>{"AAPL"});

  testing::connection(app).active_symbol.reset();
  press(KeyCode::character('+'));
  EXPECT_EQ(app.view.status, "No active symbol — navigate to a position or order, or press /");
}

}  // namespace
}  // namespace talvex

// The symbol line: typing and the search's delay, the newest answer winning
// over a slow broker, choosing and making a symbol active, Esc, an unknown
// symbol, and the selection no longer overriding the symbol chosen.

#include "popups/symbol_line.h"

#include <future>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/tests/broker_double.h"
#include "dashboard/keys.h"

namespace talvex {
namespace {

using std::chrono::milliseconds;
using term::Key;
using term::KeyCode;
using testing::FakeHandle;

SymbolSuggest suggest(std::string symbol, std::string type = "Stock") {
  SymbolSuggest result;
  result.id = symbol + "-id";
  result.name = std::move(symbol);
  result.description = "a company";
  result.type = std::move(type);
  return result;
}

class SymbolLineTest : public ::testing::Test {
 protected:
  SymbolLineTest() : app_ptr(testing::make_app(dir)), app(*app_ptr), handle(std::make_shared<FakeHandle>()) {
    testing::connect_double(app, handle);
    handle->search = [](std::string_view query) -> Result<std::vector<SymbolSuggest>> {
      std::vector<SymbolSuggest> found;
      for (const char* symbol : {"NVDA", "NVO", "NVAX"}) {
        if (std::string_view(symbol).starts_with(query)) found.push_back(suggest(symbol));
      }
      return found;
    };
  }

  void open() { normal_key(app.session, app.view, KeyCode::character('/'), term::KeyModifier::NONE); }
  void type(std::string_view text) {
    for (char c : text) key(KeyCode::character(static_cast<unsigned char>(c)));
  }
  void key(KeyCode code) { symbol_line_key(app.session, app.view, {code, term::KeyModifier::NONE}, now); }
  SymbolLine& line() { return testing::popup<SymbolLine>(app); }
  // The search due after the last key, run.
  void search() {
    now += kSymbolSearchDelay;
    ASSERT_TRUE(search_symbol_if_due(app.session, app.view, now));
  }

  testing::TempDir dir;
  std::unique_ptr<App> app_ptr;
  App& app;
  std::shared_ptr<FakeHandle> handle;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

TEST_F(SymbolLineTest, SearchesWhatIsTypedOnceTheKeysPause) {
  open();
  ASSERT_TRUE(testing::showing<SymbolLine>(app));
  type("n");
  now += milliseconds(100);
  type("v");
  EXPECT_EQ(line().text, "NV");
  now += milliseconds(100);  // 100 ms after the last key: not yet
  EXPECT_FALSE(search_symbol_if_due(app.session, app.view, now));
  now += milliseconds(50);
  EXPECT_TRUE(search_symbol_if_due(app.session, app.view, now));
  EXPECT_FALSE(search_symbol_if_due(app.session, app.view, now + milliseconds(500)));  // once per edit
  EXPECT_EQ(handle->searches, (std::vector<std::string>{"NV"}));
  ASSERT_EQ(line().suggestions.size(), 3u);
  EXPECT_EQ(line().suggestions[0].name, "NVDA");
}

TEST_F(SymbolLineTest, ShowsAtMostEightStocksOnIbkr) {
  testing::connection(app).broker = BrokerType::Ibkr;
  handle->search = [](std::string_view) -> Result<std::vector<SymbolSuggest>> {
    std::vector<SymbolSuggest> found{suggest("AOPT", "Option")};
    for (int i = 0; i < 10; ++i) found.push_back(suggest(fmt::format("A{}", i)));
    return found;
  };
  open();
  type("A");
  search();
  ASSERT_EQ(line().suggestions.size(), kMaxSuggestions);
  EXPECT_EQ(line().suggestions.front().name, "A0");  // the option is not offered
}

TEST_F(SymbolLineTest, TheNewestTextsAnswerWinsOverASlowBroker) {
  app.session.make_actions = start_action_worker;  // a real worker: answers come later
  std::promise<void> release;
  auto released = release.get_future().share();
  auto answer = handle->search;
  handle->search = [&, released](std::string_view query) {
    if (query == "N") released.wait();  // the first search is slow
    return answer(query);
  };
  open();
  type("N");
  search();
  type("V");
  type("A");  // "NVA": only NVAX
  search();
  release.set_value();
  ASSERT_TRUE(testing::pass_until(app, [&] { return handle->searches.size() == 2 && !line().suggestions.empty(); }));
  // The slow answer for "N" came first and was dropped.
  ASSERT_EQ(line().suggestions.size(), 1u);
  EXPECT_EQ(line().suggestions[0].name, "NVAX");
}

TEST_F(SymbolLineTest, EnterMakesTheChosenSymbolActiveAndEscKeepsTheOldOne) {
  testing::connection(app).state.positions = {testing::position("AAPL", 5), testing::position("MSFT", 1)};
  app.view.positions_table.select(0);
  update_from_broker(app);
  ASSERT_EQ(app.session.active_symbol(), "AAPL");
  handle->subscriptions.clear();
  open();
  type("NV");
  search();
  key(Key::Down);
  key(Key::Down);
  key(Key::Up);
  key(Key::Esc);
  EXPECT_TRUE(testing::showing<Dashboard>(app));
  EXPECT_EQ(app.session.active_symbol(), "AAPL");
  EXPECT_TRUE(handle->subscriptions.empty());

  open();
  type("NV");
  search();
  key(Key::Down);
  key(Key::Down);  // NVO
  key(Key::Enter);
  EXPECT_TRUE(testing::showing<Dashboard>(app));
  EXPECT_EQ(app.session.active_symbol(), "NVO");
  EXPECT_EQ(handle->subscriptions, (std::vector<std::vector<std::string>>{{"NVO"}}));
  EXPECT_FALSE(app.view.symbol_check);  // a suggestion matched

  // A loop pass does not hand the quote line back to the selected row; a
  // selection moved to another row does.
  update_from_broker(app);
  EXPECT_EQ(app.session.active_symbol(), "NVO");
  app.view.positions_table.select(1);
  update_from_broker(app);
  EXPECT_EQ(app.session.active_symbol(), "MSFT");
}

TEST_F(SymbolLineTest, ATypedSymbolWithoutAQuoteIsUnknownAfterThreeSeconds) {
  for (bool quoted : {false, true}) {
    open();
    type("zzzz");
    key(Key::Enter);  // before any search answered
    EXPECT_EQ(app.session.active_symbol(), "ZZZZ");
    ASSERT_TRUE(app.view.symbol_check);
    app.view.status.clear();
    EXPECT_FALSE(check_symbol_known(app.session, app.view, now + milliseconds(2900)));
    if (quoted) testing::connection(app).state.quotes["ZZZZ"] = PriceQuote{"ZZZZ", 1.0, 1.1, std::nullopt, std::nullopt};
    EXPECT_EQ(check_symbol_known(app.session, app.view, now + kUnknownSymbolWait), !quoted);
    EXPECT_EQ(app.view.status, quoted ? "" : "Unknown symbol ZZZZ");
    EXPECT_FALSE(app.view.symbol_check);
  }
}

TEST_F(SymbolLineTest, NeedsABroker) {
  testing::connection(app).handle.reset();
  open();
  EXPECT_TRUE(testing::showing<Dashboard>(app));
  EXPECT_EQ(app.view.status, "Not connected");
}

}  // namespace
}  // namespace talvex

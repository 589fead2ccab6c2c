// The configuration editor: filling from the configuration in force, keys
// and focus order, the save rules against a real configuration file (and,
// inside scripts/with-secret-service, the real credential store), and the
// pop-up drawing.

#include "popups/config_editor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/app.h"
#include "app/tests/broker_double.h"
#include "log/debug_log.h"
#include "talvex/credentials.h"
#include "ui/tests/buffer_text.h"

namespace talvex {
namespace {

using term::Key;
using term::KeyCode;
using ui::Color;

// Drives the configuration editor through its key handler, as the dashboard would, and checks
// three results: the editor's own fields, the configuration in force and the file on disk. The
// fixture points HOME at a temporary directory, so a save lands there. Most tests set fields
// directly on the open editor and press Enter, and those that are about typing send single keys.
// Saving with dxTrade also writes to the credential store, so the one test that completes such a
// save skips itself outside the sandbox, and the others that save choose IBKR. The last tests draw
// the editor into a buffer and compare text and colours.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each test starts on a blank, open editor with its own temporary home and puts the caller's HOME
// back afterwards. The environment belongs to the whole process, so a HOME left changed would leak
// into later tests.
class ConfigEditorTest : public ::testing::Test {
 protected:
  // The app is built from `dir`, so `dir` must stay declared before `app_ptr`, and `app_ptr`
  // before the reference `app`: members are initialized in the order of declaration, not of this
  // list.
  ConfigEditorTest() : app_ptr(testing::make_app(dir)), app(*app_ptr) {
    if (const char* home = std::getenv("HOME")) saved_home = home;
    // The last argument makes setenv overwrite. With 0 the real HOME would stay in force and a
    // save would go to the user's own configuration.
    setenv("HOME", dir.path().c_str(), 1);
    testing::popup<ConfigEditor>(app);
  }
  ~ConfigEditorTest() override {
    // An unset HOME is told apart from an empty one, so a run that began without the variable ends
    // without it. This body runs before the members are destroyed, so `dir` is still there at this
    // point.
    if (saved_home) {
      setenv("HOME", saved_home->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  // Saving a login touches the credential store: only inside the private
  // Secret Service of scripts/with-secret-service, never a real keyring.
  static bool in_sandbox() { return std::getenv("TALVEX_SECRET_SERVICE_SANDBOX") != nullptr; }

  // Must match where the editor saves under HOME. The checks that no file exists would pass for
  // nothing if this path were wrong, while the tests that load the file keep it honest.
  std::filesystem::path config_file() const { return dir.path() / ".config" / "talvex" / "config.toml"; }
  // Reads the file back through the real loader, so a test sees what a later start would see. A
  // failed load fails the test but yields a default Config, so the remaining checks still run.
  Config saved_config() const {
    auto loaded = load_config(config_file());
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().display());
    return loaded.value_or(Config{});
  }

  // Sends one key per byte, so it suits ASCII only: a character such as é would arrive as two
  // wrong ones and has to be sent by its code point. The cast keeps a negative char from turning
  // into a huge code point.
  void type(std::string_view text) {
    for (char c : text)
      config_editor_key(app.session, app.view, {KeyCode::character(static_cast<unsigned char>(c))});
  }
  void key(KeyCode code, term::KeyModifiers modifiers = term::KeyModifier::NONE) {
    config_editor_key(app.session, app.view, {code, modifiers});
  }

  testing::TempDir dir;
  std::unique_ptr<App> app_ptr;
  App& app;
  std::optional<std::string> saved_home;
};

TEST_F(ConfigEditorTest, FromConfigShowsTheValuesInForce) {
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.base_url = "https://x";
  config.broker.gateway_address = "127.0.0.1:4002";
  // A negative id can come from the configuration although typing takes digits only, so the field
  // has to show text that could not be typed into it.
  config.broker.client_id = -5;
  config.account.id = "U1";
  config.account.allow_live = true;
  config.tui.debug_log = "~/d.log";
  ConfigEditor editor = ConfigEditor::from_config(config);
  EXPECT_EQ(editor.base_url, "https://x");
  EXPECT_EQ(editor.gateway, "127.0.0.1:4002");
  EXPECT_EQ(editor.client_id, "-5");
  EXPECT_EQ(editor.account, "U1");
  EXPECT_EQ(editor.debug_log, "~/d.log");
  EXPECT_EQ(editor.broker_type, BrokerType::Ibkr);
  EXPECT_TRUE(editor.allow_live);
  EXPECT_EQ(editor.focus, 0);
  EXPECT_EQ(editor.message, "");

  // Values absent from the configuration become empty fields, not "0" or a placeholder. An empty
  // client id or debug log turns back into an absent value on save.
  ConfigEditor bare = ConfigEditor::from_config(Config{});
  EXPECT_EQ(bare.gateway, "");
  EXPECT_EQ(bare.client_id, "");
  EXPECT_EQ(bare.account, "");
  EXPECT_EQ(bare.debug_log, "");
}

TEST_F(ConfigEditorTest, FocusOrderOfBothBrokers) {
  struct Case {
    BrokerType broker;
    bool backwards;
    std::vector<int> next;  // from fields 0 to 9
  };
  // The entry at index n is the field reached from field n. With dxTrade, Tab walks 0, 1, 2, 3, 6
  // and on to 9; with IBKR it walks 0, 4, 5, 6 and on to 9. So the brokers differ only when
  // leaving 0 forwards and 6 backwards. Fields of the other broker still have a successor, so a
  // focus left on one finds its way back.
  const std::vector<Case> cases = {
      {BrokerType::DxTrade, false, {1, 2, 3, 6, 5, 6, 7, 8, 9, 0}},
      {BrokerType::Ibkr, false, {4, 2, 3, 6, 5, 6, 7, 8, 9, 0}},
      {BrokerType::DxTrade, true, {9, 0, 1, 2, 0, 4, 3, 6, 7, 8}},
      {BrokerType::Ibkr, true, {9, 0, 1, 2, 0, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    for (int from = 0; from < 10; ++from) {
      testing::popup<ConfigEditor>(app).broker_type = c.broker;
      testing::popup<ConfigEditor>(app).focus = from;
      // A leftover message shows that each Tab clears it, which brings the key hints back in place
      // of an old error.
      testing::popup<ConfigEditor>(app).message = "old";
      key(Key::Tab, c.backwards ? term::KeyModifier::SHIFT : term::KeyModifier::NONE);
      EXPECT_EQ(testing::popup<ConfigEditor>(app).focus, c.next[static_cast<size_t>(from)]) << "from " << from;
      EXPECT_EQ(testing::popup<ConfigEditor>(app).message, "");
    }
  }
  testing::popup<ConfigEditor>(app).focus = 3;
  key(Key::BackTab);  // the separate back-tab code does nothing
  EXPECT_EQ(testing::popup<ConfigEditor>(app).focus, 3);
}

TEST_F(ConfigEditorTest, TypingTogglingAndBackspacePerField) {
  ConfigEditor& editor = testing::popup<ConfigEditor>(app);
  editor.focus = 0;
  type("x");
  // Comparing the whole editor, not just the broker, also proves that the character did not end up
  // in one of the text fields.
  EXPECT_EQ(editor, ConfigEditor{});  // characters do nothing on a choice
  type(" ");
  EXPECT_EQ(editor.broker_type, BrokerType::Ibkr);
  // A choice has two values and flips on Space or an arrow whichever way it points: Left goes from
  // IBKR back to dxTrade here, and Right turns allow_live on below.
  key(Key::Left);
  EXPECT_EQ(editor.broker_type, BrokerType::DxTrade);
  editor.focus = 7;
  key(Key::Right);
  EXPECT_TRUE(editor.allow_live);
  type(" ");
  EXPECT_FALSE(editor.allow_live);

  editor.focus = 2;
  type("me ");
  EXPECT_EQ(editor.username, "me ");  // a space is part of a text field
  editor.focus = 5;
  // The space, the letter and the minus are dropped one by one while the digits around them are
  // kept, so "12 a-3" leaves "123".
  type("12 a-3");
  EXPECT_EQ(editor.client_id, "123");  // digits only
  key(Key::Backspace);
  EXPECT_EQ(editor.client_id, "12");
  editor.focus = 3;
  // Both characters take two bytes in UTF-8. One Backspace must remove all of ü; removing a single
  // byte would leave a broken character after the é.
  config_editor_key(app.session, app.view, {KeyCode::character(U'é')});
  config_editor_key(app.session, app.view, {KeyCode::character(U'ü')});
  key(Key::Backspace);
  EXPECT_EQ(editor.password, "é");
  editor.focus = 0;
  // Backspace on a choice and the keys in the list below must neither move the focus nor close the
  // editor.
  key(Key::Backspace);
  for (KeyCode ignored : {KeyCode(Key::Up), KeyCode(Key::Down), KeyCode(Key::Home), KeyCode(Key::End),
                          KeyCode(Key::PageUp), KeyCode(Key::Delete), KeyCode::function(2)}) {
    key(ignored);
  }
  EXPECT_EQ(editor.focus, 0);
  EXPECT_TRUE(testing::showing<ConfigEditor>(app));
  key(Key::Esc);
  EXPECT_TRUE(testing::showing<Dashboard>(app));
  EXPECT_FALSE(std::filesystem::exists(config_file()));  // Esc saves nothing
}

TEST_F(ConfigEditorTest, SavingIbkrWritesGatewayAndClientIdAndClearsTheUrl) {
  // An old URL is in force so that the test can see the save clear it: the settings of the broker
  // not chosen do not linger in the file.
  app.session.config.broker.base_url = "https://old.example";
  ConfigEditor& editor = testing::popup<ConfigEditor>(app);
  editor.broker_type = BrokerType::Ibkr;
  editor.gateway = "  10.0.0.5:4001 ";
  editor.client_id = "7";
  editor.account = " U123 ";
  editor.allow_live = true;
  // IBKR has no login, so these two must be dropped. Such a save leaves the credential store
  // alone, which is why this test can run outside the sandbox.
  editor.username = "never";
  editor.password = "stored";
  key(Key::Enter);
  EXPECT_EQ(editor.message, "");
  EXPECT_TRUE(testing::showing<Dashboard>(app));
  // No broker is connected here. With a live connection the status also asks for a reconnect, as
  // the dxTrade test below expects.
  EXPECT_EQ(app.view.status, "Config saved");

  const Config saved = saved_config();
  EXPECT_EQ(saved.broker.broker_type, BrokerType::Ibkr);
  EXPECT_EQ(saved.broker.gateway_address, "10.0.0.5:4001");
  EXPECT_EQ(saved.broker.client_id, 7);
  EXPECT_EQ(saved.broker.base_url, "");
  EXPECT_EQ(saved.account.id, "U123");
  EXPECT_TRUE(saved.account.allow_live);
  // What is in force and what a later start would load must be the same in every setting, not just
  // in those the form shows.
  EXPECT_EQ(saved, app.session.config);
  // Searches the raw text, because the parsed Config could not show a login written under some
  // other key. The file is known to exist, as it was loaded above; a missing one would read as
  // empty text and pass.
  const std::string text = read_file(config_file());
  EXPECT_EQ(text.find("never"), std::string::npos);
  EXPECT_EQ(text.find("stored"), std::string::npos);
}

// The watchlist is edited as one comma-separated text; saving keeps it
// normalized in the file and in force, and the editor shows it back.
TEST_F(ConfigEditorTest, WatchlistIsEditedAsCommaSeparatedText) {
  app.session.config.broker.base_url = "https://dx";
  app.session.config.watchlist.symbols = {"IBM"};
  testing::popup<ConfigEditor>(app) = ConfigEditor::from_config(app.session.config);
  EXPECT_EQ(testing::popup<ConfigEditor>(app).watchlist, "IBM");
  testing::popup<ConfigEditor>(app).focus = 9;
  // Typing appends, so the field holds "IBM, aapl ,,msft, Aapl". Saving splits it at the commas,
  // trims and upper-cases each part, drops the empty one and the second AAPL, and keeps the order
  // of first appearance.
  type(", aapl ,,msft, Aapl");
  testing::popup<ConfigEditor>(app).broker_type = BrokerType::Ibkr;
  testing::popup<ConfigEditor>(app).gateway = "127.0.0.1:4002";
  key(Key::Enter);
  ASSERT_TRUE(testing::showing<Dashboard>(app)) << app.view.status;
  const std::vector<std::string> expected{"IBM", "AAPL", "MSFT"};
  EXPECT_EQ(app.session.config.watchlist.symbols, expected);
  EXPECT_EQ(saved_config().watchlist.symbols, expected);
  EXPECT_EQ(ConfigEditor::from_config(app.session.config).watchlist, "IBM, AAPL, MSFT");
}

TEST_F(ConfigEditorTest, ClientIdIsASigned32BitNumberOrAbsent) {
  // Set directly, since signs and spaces cannot be typed. The range ends at 2147483647, and one
  // more gives no id rather than a wrapped negative one. Text that is no number does not block the
  // save as an empty gateway does; the id is just absent.
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
      {"", std::nullopt},
      {"99999999999", std::nullopt},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN},
      {"+7", 7},
      {" 42 ", 42},
      {"4 2", std::nullopt},
      {"+-1", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // The previous round's Enter closed the editor, so this opens a blank one. The configuration
    // carries over between rounds, so an absent id after a valid one also proves that the old id
    // was removed.
    testing::popup<ConfigEditor>(app);
    testing::popup<ConfigEditor>(app).broker_type = BrokerType::Ibkr;
    testing::popup<ConfigEditor>(app).gateway = "g:1";
    testing::popup<ConfigEditor>(app).client_id = text;
    key(Key::Enter);
    EXPECT_EQ(app.session.config.broker.client_id, expected) << "'" << text << "'";
    EXPECT_EQ(saved_config().broker.client_id, expected) << "'" << text << "'";
  }
}

TEST_F(ConfigEditorTest, IncompleteFormsChangeNothing) {
  const Config before = app.session.config;
  struct Case {
    BrokerType broker;
    std::string text;
    std::string message;
  };
  // Blank text counts as empty. Both address fields get it, so the message depends on the chosen
  // broker alone.
  for (const Case& c : {Case{BrokerType::Ibkr, " \t", "Gateway address is required"},
                        Case{BrokerType::DxTrade, "  ", "URL is required"}}) {
    testing::popup<ConfigEditor>(app).broker_type = c.broker;
    testing::popup<ConfigEditor>(app).gateway = c.text;
    testing::popup<ConfigEditor>(app).base_url = c.text;
    // A valid edit beside the missing address: a refused form must not apply even the good part of
    // itself.
    testing::popup<ConfigEditor>(app).account = "A1";
    key(Key::Enter);
    EXPECT_EQ(testing::popup<ConfigEditor>(app).message, c.message);
    EXPECT_TRUE(testing::showing<ConfigEditor>(app));
    EXPECT_EQ(app.session.config, before);
    EXPECT_FALSE(std::filesystem::exists(config_file()));
  }
}

TEST_F(ConfigEditorTest, AnUnwritableConfigurationKeepsTheEditorOpenWithTheNewValues) {
  // A file where the configuration directory should be: no user, root
  // included, can create the file.
  std::filesystem::create_directories(dir.path() / ".config");
  std::ofstream(dir.path() / ".config" / "talvex") << "in the way";
  testing::popup<ConfigEditor>(app).broker_type = BrokerType::Ibkr;
  testing::popup<ConfigEditor>(app).gateway = "g:1";
  testing::popup<ConfigEditor>(app).account = "NEW";
  key(Key::Enter);
  EXPECT_TRUE(testing::popup<ConfigEditor>(app).message.starts_with("Save error: ")) << testing::popup<ConfigEditor>(app).message;
  EXPECT_TRUE(testing::showing<ConfigEditor>(app));
  // A failed write differs from an incomplete form: the new values are already in force for this
  // session, and only the file is missing. The error shows in the editor, and the status line
  // stays empty.
  EXPECT_EQ(app.session.config.account.id, "NEW");
  EXPECT_EQ(app.session.config.broker.gateway_address, "g:1");
  EXPECT_EQ(app.view.status, "");
}

// A configuration holding a binding on a dashboard key is not saved: the
// file would not load.
TEST_F(ConfigEditorTest, AReservedHotkeyKeepsTheConfigurationFromBeingSaved) {
  // Placed straight into the configuration, as the form has no row for hotkeys. The save writes
  // the whole configuration, so a bad binding stops it even though the edited fields are fine, and
  // the message names it by its index from 0.
  app.session.config.hotkeys = {{"Shift+F", "limit_buy", 1.0, std::nullopt}};
  ConfigEditor& editor = testing::popup<ConfigEditor>(app);
  editor.broker_type = BrokerType::Ibkr;
  editor.gateway = "g:1";
  key(Key::Enter);
  EXPECT_EQ(
      editor.message,
      "Save error: config error: Failed to serialize config: hotkeys[0]: Shift+F is reserved for flatten");
  EXPECT_TRUE(testing::showing<ConfigEditor>(app));
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(ConfigEditorTest, DebugLogIsOpenedOnSaveAndStaysOpenWhenCleared) {
  testing::popup<ConfigEditor>(app).broker_type = BrokerType::Ibkr;
  testing::popup<ConfigEditor>(app).gateway = "g:1";
  testing::popup<ConfigEditor>(app).debug_log = " ~/logs/talvex.log ";
  key(Key::Enter);
  // Trimmed, but the ~ is kept as written in the configuration and resolved only to open the file.
  // With HOME redirected that is `logs` under the temporary directory, which the save has to
  // create first.
  EXPECT_EQ(app.session.config.tui.debug_log, "~/logs/talvex.log");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "logs" / "talvex.log"));
  EXPECT_TRUE(debug_log_open());

  // Opened again on the saved configuration, the log's path cleared.
  testing::popup<ConfigEditor>(app).broker_type = BrokerType::Ibkr;
  testing::popup<ConfigEditor>(app).gateway = "g:1";
  key(Key::Enter);
  // An emptied path is stored as absent, not as an empty string, so the key vanishes from the file
  // too.
  EXPECT_EQ(app.session.config.tui.debug_log, std::nullopt);
  EXPECT_EQ(saved_config().tui.debug_log, std::nullopt);
  EXPECT_EQ(read_file(config_file()).find("debug_log"), std::string::npos);
  EXPECT_TRUE(debug_log_open());
}

TEST_F(ConfigEditorTest, SavingDxTradeStoresTheLoginOnlyInTheCredentialStore) {
  if (!in_sandbox()) GTEST_SKIP() << "needs scripts/with-secret-service";
  auto handle = std::make_shared<testing::FakeHandle>();
  // A live connection lets the test see that a save only announces the need to reconnect: the
  // disconnect count stays at 0.
  testing::connect_double(app, handle);
  app.session.config.broker.broker_type = BrokerType::Ibkr;
  app.session.config.broker.gateway_address = "g:1";
  app.session.config.broker.client_id = 3;
  ConfigEditor& editor = testing::popup<ConfigEditor>(app);
  editor.broker_type = BrokerType::DxTrade;
  editor.base_url = "  https://dx.example  ";
  editor.username = "trader ";
  editor.password = "s3cr3t pass";
  key(Key::Enter);
  EXPECT_EQ(editor.message, "");
  EXPECT_TRUE(testing::showing<Dashboard>(app));
  EXPECT_EQ(app.view.status, "Config saved — reconnect to apply");
  EXPECT_EQ(handle->disconnects, 0);

  const Config saved = saved_config();
  EXPECT_EQ(saved.broker.broker_type, BrokerType::DxTrade);
  EXPECT_EQ(saved.broker.base_url, "https://dx.example");
  // The old IBKR settings, put in force above, are cleared, the mirror image of the IBKR save that
  // empties the URL.
  EXPECT_EQ(saved.broker.gateway_address, std::nullopt);
  EXPECT_EQ(saved.broker.client_id, std::nullopt);
  const std::string text = read_file(config_file());
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("trader"), std::string::npos);

  auto stored = load_credentials();
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  EXPECT_EQ(stored->username, "trader ");  // kept exactly as typed
  EXPECT_EQ(stored->password, "s3cr3t pass");

  // Reopening shows the stored login; switching to IBKR leaves it alone.
  testing::popup<ConfigEditor>(app) = ConfigEditor::from_config(app.session.config);
  // The configuration holds no login, so `from_config` has to fetch it from the credential store.
  EXPECT_EQ(testing::popup<ConfigEditor>(app).username, "trader ");
  EXPECT_EQ(testing::popup<ConfigEditor>(app).password, "s3cr3t pass");
  testing::popup<ConfigEditor>(app);
  testing::popup<ConfigEditor>(app).broker_type = BrokerType::Ibkr;
  testing::popup<ConfigEditor>(app).gateway = "g:2";
  testing::popup<ConfigEditor>(app).username = "other";
  key(Key::Enter);
  EXPECT_EQ(load_credentials()->username, "trader ");
}

TEST_F(ConfigEditorTest, EscDiscardsEditsAndReopeningShowsTheValuesInForce) {
  app.session.config.account.id = "IN-FORCE";
  testing::popup<ConfigEditor>(app) = ConfigEditor::from_config(app.session.config);
  testing::popup<ConfigEditor>(app).focus = 6;
  // Goes onto the end of the account, which then reads "IN-FORCEXYZ" in the editor only. Edits
  // live in the editor until Enter.
  type("XYZ");
  key(Key::Esc);
  EXPECT_TRUE(testing::showing<Dashboard>(app));
  EXPECT_EQ(app.session.config.account.id, "IN-FORCE");
  EXPECT_EQ(ConfigEditor::from_config(app.session.config).account, "IN-FORCE");
}

// ---------------------------------------------------------------------------
// Drawing inside the 66 × 16 pop-up (64 × 14 inside its frame).

using ui::Look;

class ConfigEditorDrawing : public ConfigEditorTest {
 protected:
  // Draws the editor as it is at this moment; a buffer taken earlier does not follow later edits.
  ui::Buffer draw() {
    ui::Buffer buffer(ui::Rect{0, 0, 64, 14});
    render_config_editor(buffer, buffer.area(), testing::popup<ConfigEditor>(app));
    return buffer;
  }
};

TEST_F(ConfigEditorDrawing, DxTradeRowsWithTheFocusOnTheBroker) {
  ConfigEditor& editor = testing::popup<ConfigEditor>(app);
  editor.base_url = "https://dx";
  editor.username = "me";
  editor.password = "äöü";  // three two-byte characters
  ui::Buffer buffer = draw();
  EXPECT_EQ(ui::row_trimmed(buffer, 0), "");
  EXPECT_EQ(ui::row_trimmed(buffer, 1), "  Broker     dxTrade  |  IBKR    ←→/Space:toggle");
  EXPECT_EQ(ui::look_of(buffer, 1, "Broker"), (Look{Color::Gray, Color::Reset, false}));
  EXPECT_EQ(ui::look_of(buffer, 1, "dxTrade"), (Look{Color::Black, Color::Cyan, true}));
  EXPECT_EQ(ui::look_of(buffer, 1, "|"), (Look{Color::DarkGray, Color::Reset, false}));
  EXPECT_EQ(ui::look_of(buffer, 1, "IBKR"), (Look{Color::White, Color::Reset, false}));  // the row has the focus
  EXPECT_EQ(ui::row_trimmed(buffer, 3), "  URL       https://dx");
  EXPECT_EQ(ui::look_of(buffer, 3, "https"), (Look{Color::White, Color::Reset, false}));
  EXPECT_EQ(ui::row_trimmed(buffer, 4), "  Username  me");
  // One star per byte, not per character: three characters of two bytes each give six.
  EXPECT_EQ(ui::row_trimmed(buffer, 5), "  Password  ******");
  // Fields are padded to 42 columns; the debug log hint does not fit the 64 columns whole.
  EXPECT_EQ(ui::row_text(buffer, 7), "  Account   " + std::string(42, ' ') + "  optional");
  EXPECT_EQ(ui::look_of(buffer, 7, "optional"), (Look{Color::DarkGray, Color::Reset, false}));
  EXPECT_EQ(ui::row_trimmed(buffer, 8), "  Allow live No   |  Yes");
  EXPECT_EQ(ui::look_of(buffer, 8, "No"), (Look{Color::Black, Color::Cyan, true}));
  // An option not chosen is dark gray here because the focus is on another row. IBKR above,
  // equally not chosen, is white because its row has the focus.
  EXPECT_EQ(ui::look_of(buffer, 8, "Yes"), (Look{Color::DarkGray, Color::Reset, false}));
  // Indent and label take 12 columns, the field 42 and the gap 2, which leaves 64 - 56 = 8 columns
  // for the hint. "optional" just fits, while this hint and the one for the watchlist are cut.
  EXPECT_EQ(ui::row_trimmed(buffer, 9), "  Debug log " + std::string(42, ' ') + "  empty =");
  EXPECT_EQ(ui::row_trimmed(buffer, 10), "  Watchlist " + std::string(42, ' ') + "  AAPL, MS");
  EXPECT_EQ(ui::row_trimmed(buffer, 12), "  Tab:next field   Enter:save   Esc:cancel");
  EXPECT_EQ(ui::look_of(buffer, 12, "Tab"), (Look{Color::Gray, Color::Reset, false}));
}

TEST_F(ConfigEditorDrawing, IbkrRowsFocusedFieldAndMessage) {
  ConfigEditor& editor = testing::popup<ConfigEditor>(app);
  editor.broker_type = BrokerType::Ibkr;
  editor.gateway = "127.0.0.1:4002";
  editor.client_id = "2001";
  editor.password = "hidden";
  editor.allow_live = true;
  editor.focus = 5;
  editor.message = "Gateway address is required";
  ui::Buffer buffer = draw();
  EXPECT_EQ(ui::look_of(buffer, 1, "IBKR"), (Look{Color::Black, Color::Cyan, true}));
  EXPECT_EQ(ui::look_of(buffer, 1, "dxTrade"), (Look{Color::DarkGray, Color::Reset, false}));
  EXPECT_EQ(ui::row_trimmed(buffer, 3), "  Gateway   127.0.0.1:4002");
  EXPECT_EQ(ui::row_trimmed(buffer, 4), "  Client ID 2001▌");
  // The focused field ends in a cursor block, drawn in the same inverted colours as its text.
  EXPECT_EQ(ui::look_of(buffer, 4, "2001▌"), (Look{Color::Black, Color::White, true}));
  EXPECT_EQ(ui::row_trimmed(buffer, 5), "");  // no password row for IBKR
  EXPECT_EQ(ui::look_of(buffer, 8, "Yes"), (Look{Color::Black, Color::Cyan, true}));
  // A message takes the place of the key hints on this row, so the pop-up needs no row of its own
  // for errors.
  EXPECT_EQ(ui::row_trimmed(buffer, 12), "  Gateway address is required");
  EXPECT_EQ(ui::look_of(buffer, 12, "Gateway"), (Look{Color::White, Color::Reset, true}));
}

}  // namespace
}  // namespace talvex

/*
 * Edits the configuration as text fields and two toggles, held in a ConfigEditor inside view.mode
 * until Enter. from_config fills the form from the configuration and the credential store; keys
 * then change the focused field, and rendering reads the same state. Saving applies the broker
 * part first, because that can be refused, then the other settings, and writes the configuration
 * file last. A refusal or failed write keeps the form open with a message; success returns to the
 * dashboard and resubscribes a changed watchlist.
 */
#include "popups/config_editor.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "actions/watchlist.h"
#include "log/debug_log.h"
#include "talvex/unicode.h"
#include "ui/paragraph.h"
#include "ui/text.h"

#include "talvex/credentials.h"

namespace talvex {
namespace {

using term::Key;
using ui::Color;
using ui::Line;
using ui::Span;
using ui::Style;

// These values are stored in editor.focus and are also the positions in the four tables below, so
// a new or moved field means changing each table too.
enum Field : int {
  kBroker = 0,
  kUrl = 1,
  kUsername = 2,
  kPassword = 3,
  kGateway = 4,
  kClientId = 5,
  kAccount = 6,
  kAllowLive = 7,
  kDebugLog = 8,
  kWatchlist = 9,
};

// Where Tab and Shift+Tab go from each field; fields the chosen broker does
// not use are skipped (only the broker and account rows differ).
constexpr std::array<int, 10> kNextDxTrade{kUrl,     kUsername,  kPassword, kAccount,   kClientId,
                                           kAccount, kAllowLive, kDebugLog, kWatchlist, kBroker};
// For IBKR Tab runs broker, gateway, client ID, account, allow live, debug log, watchlist and back
// to broker. The username and password entries are filled only so that each focus value has a
// successor.
constexpr std::array<int, 10> kNextIbkr{kGateway, kUsername,  kPassword, kAccount,   kClientId,
                                        kAccount, kAllowLive, kDebugLog, kWatchlist, kBroker};
// Going back from the account lands on the password here, and on the client ID in the IBKR table.
// The gateway and client ID entries are not reached with this broker.
constexpr std::array<int, 10> kPreviousDxTrade{kWatchlist, kBroker,   kUrl,     kUsername,  kBroker,
                                               kGateway,   kPassword, kAccount, kAllowLive, kDebugLog};
constexpr std::array<int, 10> kPreviousIbkr{kWatchlist, kBroker,   kUrl,     kUsername,  kBroker,
                                            kGateway,   kClientId, kAccount, kAllowLive, kDebugLog};

// Null for the broker and allow-live rows, which hold a choice instead of text; callers must check
// for it.
std::string* text_field(ConfigEditor& editor) {
  switch (editor.focus) {
    case kUrl:
      return &editor.base_url;
    case kUsername:
      return &editor.username;
    case kPassword:
      return &editor.password;
    case kGateway:
      return &editor.gateway;
    case kClientId:
      return &editor.client_id;
    case kAccount:
      return &editor.account;
    case kDebugLog:
      return &editor.debug_log;
    case kWatchlist:
      return &editor.watchlist;
    default:
      return nullptr;
  }
}

void type_character(ConfigEditor& editor, char32_t c) {
  // Space flips a choice only on the two toggle rows; on a text field it is typed like other
  // characters.
  if (c == ' ' && (editor.focus == kBroker || editor.focus == kAllowLive)) {
    toggle_cfg_field(editor);
    return;
  }
  std::string* text = text_field(editor);
  if (text == nullptr) return;
  // Signs are refused while typing, though a negative ID loaded from the configuration can still
  // be shown and saved.
  if (editor.focus == kClientId && !(c >= '0' && c <= '9')) return;
  talvex::append_utf8(*text, c);
}

// "+7", "-3", "2001": a signed 32-bit decimal; anything else is absent.
std::optional<int32_t> parse_client_id(std::string_view text) {
  // from_chars accepts "-" but not "+", so a plus is removed here. The second sign check keeps
  // "+-3" from being read as -3.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: "3000000000" sets an error because it exceeds 32 bits, while "12x"
  // parses 12 without an error but stops before the end.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "aapl, MSFT,,ibm" → AAPL, MSFT, IBM (as normalize_watchlist leaves them).
std::vector<std::string> parse_watchlist(std::string_view text) {
  std::vector<std::string> symbols;
  size_t start = 0;
  // The "<=" lets the piece after the last comma through, even an empty one. For "a,b" the pieces
  // start at 0 and 2; the missing comma then counts as position 3, start becomes 4 and the loop
  // ends.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    symbols.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return normalize_watchlist(symbols);
}

// Joins the symbols in a form parse_watchlist can read back: AAPL and MSFT become "AAPL, MSFT".
std::string watchlist_text(const std::vector<std::string>& symbols) {
  std::string text;
  for (const std::string& symbol : symbols) text += text.empty() ? symbol : ", " + symbol;
  return text;
}

// Turns an emptied field into an absent setting, the reverse of the value_or("") calls in
// from_config.
std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Applies the broker part of the form to the configuration in force; a
// message (and no change) when the form is incomplete or the credential
// store refuses the login.
std::optional<std::string> apply_broker(Session& session, const ConfigEditor& editor) {
  BrokerConfig& broker = session.config.broker;
  if (editor.broker_type == BrokerType::Ibkr) {
    const std::string_view gateway = talvex::trim(editor.gateway);
    if (gateway.empty()) return "Gateway address is required";
    broker.broker_type = BrokerType::Ibkr;
    broker.gateway_address = std::string(gateway);
    // Text that is not a valid ID is stored as absent, without a message.
    broker.client_id = parse_client_id(talvex::trim(editor.client_id));
    // Only the chosen broker's address is kept, so saving as IBKR forgets the URL. The stored
    // login is left alone on this path.
    broker.base_url.clear();
    return std::nullopt;
  }
  const std::string_view url = talvex::trim(editor.base_url);
  if (url.empty()) return "URL is required";
  // The login goes to the credential store only, exactly as typed.
  if (auto stored = save_credentials(editor.username, editor.password); !stored) {
    return fmt::format("Keyring error: {}", stored.error());
  }
  broker.broker_type = BrokerType::DxTrade;
  broker.base_url = std::string(url);
  // The reverse case: saving as dxTrade forgets the gateway and client ID.
  broker.gateway_address.reset();
  broker.client_id.reset();
  return std::nullopt;
}

// The form is validated and the login stored before the other settings are touched. Each early
// return leaves view.mode alone, so the typed text stays on screen under the error.
void save(Session& session, View& view, ConfigEditor& editor) {
  if (auto refused = apply_broker(session, editor)) {
    editor.message = std::move(*refused);
    return;
  }
  session.config.account.id = non_empty(talvex::trim(editor.account));
  session.config.account.allow_live = editor.allow_live;
  const std::string_view debug_log = talvex::trim(editor.debug_log);
  session.config.tui.debug_log = non_empty(debug_log);
  // An emptied path stops nothing: a log already open stays open.
  if (!debug_log.empty()) init_debug_log(debug_log);
  // A copy, because the next line overwrites the list and the comparison at the end needs the old
  // one.
  const auto watchlist_before = session.config.watchlist.symbols;
  session.config.watchlist.symbols = parse_watchlist(editor.watchlist);

  // Always the default path, whichever file the program started with.
  if (auto saved = session.config.save(std::nullopt); !saved) {
    editor.message = fmt::format("Save error: {}", saved.error());
    return;
  }
  // This destroys the ConfigEditor that editor refers to, so nothing below may read the form.
  view.mode = Dashboard{};
  // Broker and account changes do not reach a connection that is already open, hence the hint to
  // reconnect.
  view.status = session.handle() ? "Config saved — reconnect to apply" : "Config saved";
  // The watchlist needs no reconnect.
  if (session.config.watchlist.symbols != watchlist_before) subscribe_watchlist(session, view);
}

// Moves by table lookup instead of adding 1, since the visible order skips the other broker's
// fields. For example, Tab from the broker row goes to the URL for dxTrade and to the gateway for
// IBKR.
void move_focus(ConfigEditor& editor, bool backwards) {
  const bool ibkr = editor.broker_type == BrokerType::Ibkr;
  const auto& order =
      backwards ? (ibkr ? kPreviousIbkr : kPreviousDxTrade) : (ibkr ? kNextIbkr : kNextDxTrade);
  // The remainder keeps the lookup inside the ten entries.
  editor.focus = order[static_cast<size_t>(editor.focus) % order.size()];
  // With the message gone, the last row shows the key help again.
  editor.message.clear();
}

// ---------------------------------------------------------------------------
// Drawing.

const Style kLabel = ui::fg(Color::Gray);
const Style kHint = ui::fg(Color::DarkGray);
const Style kChosen = ui::fg_bg(Color::Black, Color::Cyan).bold();

// A text field: while focused its value and the cursor mark, otherwise the
// value padded to 42 columns.
Span field(const ConfigEditor& editor, int index, const std::string& value) {
  // The focused value is not padded, so a hint after it follows the cursor mark directly.
  if (editor.focus == index) return Span(value + "▌", ui::fg_bg(Color::Black, Color::White).bold());
  // The width is a minimum: a shorter value is filled up so that hints line up, a longer one is
  // not cut.
  return Span(fmt::format("{:<42}", value), ui::fg(Color::White));
}

Line labelled(const char* label, Span value) {
  return Line(std::vector<Span>{Span(label, kLabel), std::move(value)});
}

// A two-way choice: the chosen option in Black on Cyan; the other White
// while the row has the focus, DarkGray otherwise.
std::vector<Span> choice(const ConfigEditor& editor, int index, bool first_chosen, const char* first,
                         const char* second) {
  // The row's focus shows only in the option that is not chosen, as the chosen one looks the same
  // either way.
  const Style other = ui::fg(editor.focus == index ? Color::White : Color::DarkGray);
  return {Span(first, first_chosen ? kChosen : other), Span(" | ", kHint),
          Span(second, first_chosen ? other : kChosen)};
}

Line broker_row(const ConfigEditor& editor) {
  std::vector<Span> spans{Span("  Broker    ", kLabel)};
  for (Span& span :
       choice(editor, kBroker, editor.broker_type == BrokerType::DxTrade, " dxTrade ", " IBKR ")) {
    spans.push_back(std::move(span));
  }
  spans.emplace_back("   ←→/Space:toggle", kLabel);
  return Line(std::move(spans));
}

Line allow_live_row(const ConfigEditor& editor) {
  std::vector<Span> spans{Span("  Allow live", kLabel)};
  // "No" is the first option, so the flag is passed negated.
  for (Span& span : choice(editor, kAllowLive, !editor.allow_live, " No  ", " Yes "))
    spans.push_back(std::move(span));
  return Line(std::move(spans));
}

}  // namespace

// Builds the form's starting text; absent settings become empty fields. It reads the credential
// store each time it is called, so the login shown is the stored one and not part of the
// configuration.
ConfigEditor ConfigEditor::from_config(const Config& config) {
  ConfigEditor editor;
  editor.base_url = config.broker.base_url;
  // A store that cannot be read leaves both fields empty, without a message.
  if (auto credentials = load_credentials()) {
    editor.username = std::move(credentials->username);
    editor.password = std::move(credentials->password);
  }
  editor.gateway = config.broker.gateway_address.value_or("");
  // An absent ID must stay empty rather than become 0, which save would store as a real ID.
  editor.client_id = config.broker.client_id ? fmt::format("{}", *config.broker.client_id) : "";
  editor.account = config.account.id.value_or("");
  editor.debug_log = config.tui.debug_log.value_or("");
  editor.watchlist = watchlist_text(config.watchlist.symbols);
  editor.broker_type = config.broker.broker_type;
  editor.allow_live = config.account.allow_live;
  return editor;
}

// Does nothing unless one of the two toggle rows has the focus, so the arrow keys can call it from
// any field. Flipping the broker keeps the other broker's text in the form until it closes.
void toggle_cfg_field(ConfigEditor& editor) {
  if (editor.focus == kBroker) {
    editor.broker_type = editor.broker_type == BrokerType::DxTrade ? BrokerType::Ibkr : BrokerType::DxTrade;
  } else if (editor.focus == kAllowLive) {
    editor.allow_live = !editor.allow_live;
  }
}

// The config editor must be the current mode, otherwise std::get throws. Characters are tested
// first, so letters such as q or j are typed here instead of acting as commands.
void config_editor_key(Session& session, View& view, const term::KeyEvent& key) {
  ConfigEditor& editor = std::get<ConfigEditor>(view.mode);
  const term::KeyCode& code = key.code;
  if (code.is_char()) {
    type_character(editor, code.ch);
  } else if (code == Key::Backspace) {
    // Removes a whole character, which may be several bytes of UTF-8; the toggle rows have no text
    // and ignore the key.
    if (std::string* text = text_field(editor)) talvex::pop_last_character(*text);
  } else if (code == Key::Left || code == Key::Right) {
    toggle_cfg_field(editor);
  } else if (code == Key::Tab) {
    move_focus(editor, key.has(term::KeyModifier::SHIFT));
  } else if (code == Key::Enter) {
    save(session, view, editor);
  } else if (code == Key::Esc) {
    // Drops the form and its unsaved text; the configuration has not been touched by typing.
    view.mode = Dashboard{};
  }
}

void render_config_editor(ui::Buffer& buffer, ui::Rect area, const ConfigEditor& editor) {
  const bool ibkr = editor.broker_type == BrokerType::Ibkr;
  // The password shows one "*" per byte, never its characters.
  const std::string masked(editor.password.size(), '*');
  // The message takes the place of the key help in the last row, so the layout does not shift when
  // one appears.
  Line message = editor.message.empty()
                     ? Line("  Tab:next field   Enter:save   Esc:cancel", kLabel)
                     : Line(fmt::format("  {}", editor.message), ui::fg(Color::White).bold());
  Line account = labelled("  Account   ", field(editor, kAccount, editor.account));
  // Hints are separate spans after the value, so they never become part of the edited text.
  account.spans.emplace_back("  optional", kHint);
  Line debug_log = labelled("  Debug log ", field(editor, kDebugLog, editor.debug_log));
  debug_log.spans.emplace_back("  empty = off", kHint);
  Line watchlist = labelled("  Watchlist ", field(editor, kWatchlist, editor.watchlist));
  watchlist.spans.emplace_back("  AAPL, MSFT, …", kHint);

  // Both brokers give the same number of rows: IBKR puts the gateway and client ID where the URL
  // and username stand and leaves the password row blank, so the rows below keep their place when
  // the broker is flipped.
  std::vector<Line> lines{
      Line(),
      broker_row(editor),
      Line(),
      ibkr ? labelled("  Gateway   ", field(editor, kGateway, editor.gateway))
           : labelled("  URL       ", field(editor, kUrl, editor.base_url)),
      ibkr ? labelled("  Client ID ", field(editor, kClientId, editor.client_id))
           : labelled("  Username  ", field(editor, kUsername, editor.username)),
      ibkr ? Line() : labelled("  Password  ", field(editor, kPassword, masked)),
      Line(),
      std::move(account),
      allow_live_row(editor),
      std::move(debug_log),
      std::move(watchlist),
      Line(),
      std::move(message),
  };
  ui::Paragraph(std::move(lines)).render(area, buffer);
}

}  // namespace talvex

#include "popups/order_entry.h"

#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "actions/actions.h"
#include "actions/order_price.h"
#include "actions/protection_sizing.h"
#include "screen/format.h"
#include "talvex/unicode.h"
#include "ui/paragraph.h"
#include "ui/text.h"

namespace talvex {
namespace {

using term::Key;
using ui::Color;
using ui::Line;
using ui::Span;
using ui::Style;

enum Field : int {
  kSymbol = 0,
  kQuantity = 1,
  kPrice = 2,
  kStop = 3,
  kTarget = 4,
  kRisk = 5,
  kSide = 6,
  kType = 7,
  kTif = 8,
};
constexpr int kFieldCount = 9;

// The symbol the form opens with: the selected row's, else the active one.
std::string initial_symbol(const Session& session, const View& view) {
  std::optional<std::string> candidate;
  if (view.orders_focus) {
    if (auto row = view.orders_table.selected) {
      const auto& rows = session.orders().newest_first();
      if (*row < rows.size()) candidate = rows[*row]->instrument;
    }
  } else if (auto row = view.positions_table.selected; row && *row < session.state().positions.size()) {
    candidate = session.state().positions[*row].symbol;
  }
  if (candidate && !candidate->empty()) return *candidate;
  return session.active_symbol().value_or("");
}

// The price field follows the quote: the ask for a buy, the bid for a sell,
// the last price when that side is missing. No price leaves the field as is.
void prefill_price(const Session& session, OrderEntry& form) {
  auto price = get_limit_price(session.state(), form.symbol, form.side == Side::Buy, std::nullopt);
  if (!price) {
    const auto quote = session.state().quotes.find(form.symbol);
    if (quote != session.state().quotes.end()) price = quote->second.last;
  }
  if (price) form.price = fmt(price);
}

// True while the risk field holds something: the quantity is then the
// computed one, and its own field takes no typing.
bool risk_sizes(const OrderEntry& form) {
  return !talvex::trim(form.risk).empty();
}

// The text the focused field edits; none for a choice, and none for the
// quantity while the risk computes it.
std::string* focused_text(OrderEntry& form) {
  switch (form.focus) {
    case kSymbol:
      return &form.symbol;
    case kQuantity:
      return risk_sizes(form) ? nullptr : &form.quantity;
    case kPrice:
      return &form.price;
    case kStop:
      return &form.stop;
    case kTarget:
      return &form.target;
    case kRisk:
      return &form.risk;
    default:
      return nullptr;
  }
}

void type_character(OrderEntry& form, char32_t c) {
  const bool numeric = (c >= '0' && c <= '9') || c == '.';
  if (c == ' ' && form.focus >= kSide) {
    toggle_oe_field(form);
  } else if (form.focus == kSymbol) {
    talvex::append_utf8(form.symbol, c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  } else if (std::string* text = focused_text(form); text && numeric) {
    text->push_back(static_cast<char>(c));
  }
}

// A positive decimal number, or none ("", ".", "1.2.3", "0").
std::optional<double> positive_number(std::string_view text) {
  text = talvex::trim(text);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !(value > 0)) {
    return std::nullopt;
  }
  return value;
}

std::string upper_case(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// An optional number field: none when empty, refused with `refusal` when it
// holds anything but a positive number.
std::expected<std::optional<double>, std::string> optional_number(std::string_view text,
                                                                  std::string_view refusal) {
  if (talvex::trim(text).empty()) return std::nullopt;
  if (auto value = positive_number(text)) return value;
  return std::unexpected(std::string(refusal));
}

// The price the entry goes in at: the limit price, or for a market order
// the quote's ask for a buy, its bid for a sell.
std::optional<double> entry_price(const Session& session, const OrderEntry& form) {
  if (form.order_type == OrderType::Limit) return positive_number(form.price);
  return get_limit_price(session.state(), upper_case(talvex::trim(form.symbol)), form.side == Side::Buy,
                         std::nullopt);
}

// The form's quantity, stop, target and risk checked together against the
// entry; the refusal text otherwise.
std::expected<SizedEntry, std::string> sized_entry(const Session& session, const OrderEntry& form) {
  EntryPlan plan;
  plan.side = form.side;
  const bool sizing = risk_sizes(form);
  if (!sizing) {
    plan.quantity = positive_number(form.quantity);
    if (!plan.quantity) return std::unexpected(std::string("Enter valid quantity"));
  }
  const auto stop = optional_number(form.stop, "Enter valid stop");
  if (!stop) return std::unexpected(stop.error());
  const auto target = optional_number(form.target, "Enter valid target");
  if (!target) return std::unexpected(target.error());
  const auto risk = optional_number(form.risk, "Enter valid risk");
  if (!risk) return std::unexpected(risk.error());
  plan.stop = *stop;
  plan.target = *target;
  plan.risk = *risk;
  // Only a stop or a target is placed against the entry (a risk alone is
  // refused before any entry is looked at).
  if (plan.stop || plan.target) {
    const auto entry = entry_price(session, form);
    if (!entry) {
      return std::unexpected(form.order_type == OrderType::Limit
                                 ? std::string("Enter valid price")
                                 : fmt::format("No quote for {} to place the stop against", form.symbol));
    }
    plan.entry = *entry;
  }
  return size_entry(plan);
}

// Checks the fields in order and sends the order; the form stays open with
// its fields, showing the outcome when the broker answers (the call runs on
// the action worker). False when no order went to the broker.
bool send_order(Session& session, View& view, OrderEntry& form) {
  if (session.connection && session.connection->broker_offline) {
    form.message = kBrokerOfflineRefusal;
    return false;
  }
  if (!session.handle()) {
    form.message = "Not connected";
    return false;
  }
  const std::string symbol = upper_case(talvex::trim(form.symbol));
  if (symbol.empty()) {
    form.message = "Enter symbol";
    return false;
  }
  if (!risk_sizes(form) && !positive_number(form.quantity)) {
    form.message = "Enter valid quantity";
    return false;
  }
  std::optional<double> price;
  if (form.order_type == OrderType::Limit) {
    price = positive_number(form.price);
    if (!price) {
      form.message = "Enter valid price";
      return false;
    }
  }
  auto sized = sized_entry(session, form);
  if (!sized) {
    form.message = std::move(sized.error());
    return false;
  }
  form.message = "Sending…";
  OrderRequest order;
  order.symbol = symbol;
  order.side = form.side;
  order.quantity = sized->quantity;
  order.type = form.order_type;
  order.price = price;
  order.tif = form.tif;
  order.protection = sized->protection;
  view.hotkey_guard.order_call_started();
  auto call = [order = std::move(order), opening = form.opening](const BrokerHandle& handle) -> ActionOutcome {
    auto sent = handle.place_order(order);
    return [sent = std::move(sent), opening](Session&, View& view) {
      std::string message = sent ? fmt::format("Sent: {}", *sent) : fmt::format("Error: {}", sent.error());
      // A form closed meanwhile, or replaced by a new one, still gets its
      // answer seen, in the status.
      if (auto* open_form = std::get_if<OrderEntry>(&view.mode); open_form && open_form->opening == opening) {
        open_form->message = std::move(message);
      } else {
        view.status = std::move(message);
      }
      view.hotkey_guard.order_call_returned(OrderKey::FormSend);
    };
  };
  start_action(session, view, BrokerAction{true, std::move(call)});
  return true;
}

// Leaving the symbol subscribes its quote. The form is not used after the
// subscription: an action's outcome applied with it may close it.
void move_focus(Session& session, View& view, OrderEntry& form, bool backwards) {
  const bool left_symbol = form.focus == kSymbol && !form.symbol.empty();
  form.focus = (form.focus + (backwards ? kFieldCount - 1 : 1)) % kFieldCount;
  if (left_symbol && session.handle()) subscribe_quotes(session, view, form.symbol);
}

// ---------------------------------------------------------------------------
// Drawing.

const Style kLabel = ui::fg(Color::Gray);
const Style kFocusedField = ui::fg_bg(Color::Black, Color::White).bold();

Line quote_row(const Session& session, const OrderEntry& form) {
  if (form.symbol.empty()) return Line("  type a symbol, then Tab to Qty", kLabel);
  std::vector<Span> spans{Span("  "), Span(form.symbol, ui::fg(Color::Cyan).bold()), Span("  ")};
  auto quote = session.state().quotes.find(form.symbol);
  if (quote == session.state().quotes.end()) {
    spans.emplace_back("  no quote yet", kLabel);
    return Line(std::move(spans));
  }
  const PriceQuote& q = quote->second;
  if (q.bid) {
    spans.insert(spans.end(),
                 {Span("Bid ", kLabel), Span(fmt(q.bid), ui::fg(Color::Green).bold()), Span("  ")});
  }
  if (q.ask) {
    spans.insert(spans.end(),
                 {Span("Ask ", kLabel), Span(fmt(q.ask), ui::fg(Color::Red).bold()), Span("  ")});
  }
  if (q.last) spans.insert(spans.end(), {Span("Last ", kLabel), Span(fmt(q.last), ui::fg(Color::White))});
  return Line(std::move(spans));
}

// A text field: padded to `width` columns, or while focused its text
// without trailing spaces followed by the cursor mark.
Span field(const OrderEntry& form, int index, const std::string& value, size_t width) {
  if (form.focus == index) {
    std::string_view text = value;
    text = text.substr(0, text.find_last_not_of(' ') + 1);
    return Span(fmt::format("{}▌", text), kFocusedField);
  }
  return Span(fmt::format("{:<{}}", value, width), ui::fg(Color::White));
}

// While the risk sizes the entry, the quantity field shows the computed
// quantity (blank until it can be computed), read-only.
Span quantity_field(const Session& session, const OrderEntry& form) {
  if (!risk_sizes(form)) return field(form, kQuantity, form.quantity, 8);
  const auto sized = sized_entry(session, form);
  const std::string shown = sized ? fmt::format("{}", saturating_int(sized->quantity)) : "";
  return Span(fmt::format("{:<8}", shown), ui::fg(form.focus == kQuantity ? Color::White : Color::DarkGray));
}

Line field_row(const Session& session, const OrderEntry& form) {
  return Line(std::vector<Span>{
      Span("  Symbol ", kLabel),
      field(form, kSymbol, form.symbol, 12),
      Span("   Qty ", kLabel),
      quantity_field(session, form),
      Span("   Price ", kLabel),
      field(form, kPrice, form.price, 10),
  });
}

Line protection_row(const OrderEntry& form) {
  return Line(std::vector<Span>{
      Span("  Stop   ", kLabel),
      field(form, kStop, form.stop, 12),
      Span("   Target ", kLabel),
      field(form, kTarget, form.target, 8),
      Span("   Risk ", kLabel),
      field(form, kRisk, form.risk, 10),
  });
}

// What the risk comes to once it sizes the entry, under the quote it is
// sized from; blank otherwise.
Line sizing_row(const Session& session, const OrderEntry& form) {
  if (!risk_sizes(form)) return Line();
  const auto sized = sized_entry(session, form);
  if (!sized || !sized->risk_per_share) return Line();
  return Line(fmt::format("  Qty {}", sizing_text(*sized, *positive_number(form.risk))), ui::fg(Color::Cyan));
}

// One choice pair: the chosen option Black bold on its colour; the other
// White while the pair has the focus, Gray otherwise.
void add_choice(std::vector<Span>& spans, const OrderEntry& form, int index, bool first_chosen,
                std::pair<const char*, Color> first, std::pair<const char*, Color> second) {
  const Style other = ui::fg(form.focus == index ? Color::White : Color::Gray);
  auto option = [&](std::pair<const char*, Color> choice, bool chosen) {
    return Span(choice.first, chosen ? ui::fg_bg(Color::Black, choice.second).bold() : other);
  };
  spans.push_back(option(first, first_chosen));
  spans.emplace_back("|", kLabel);
  spans.push_back(option(second, !first_chosen));
}

Line choice_row(const OrderEntry& form) {
  std::vector<Span> spans{Span("  Side ", kLabel)};
  add_choice(spans, form, kSide, form.side == Side::Buy, {" BUY ", Color::Green}, {" SELL ", Color::Red});
  spans.emplace_back("    Type ", kLabel);
  add_choice(spans, form, kType, form.order_type == OrderType::Limit, {" LIMIT ", Color::Yellow},
             {" MARKET ", Color::Yellow});
  spans.emplace_back("    TIF ", kLabel);
  add_choice(spans, form, kTif, form.tif == TimeInForce::Day, {" DAY ", Color::Blue}, {" GTC ", Color::Blue});
  spans.emplace_back("    ", kLabel);
  spans.emplace_back(" SEND ", ui::fg_bg(Color::Black, Color::Cyan).bold());
  return Line(std::move(spans));
}

Line message_row(const OrderEntry& form) {
  if (form.message.empty()) return Line("  Tab:next field   ←→ Space:toggle   Enter:send   Esc:back", kLabel);
  return Line(fmt::format("  {}", form.message), ui::fg(Color::White).bold());
}

}  // namespace

void open_order_entry(Session& session, View& view, Side side) {
  if (!session.handle()) {
    view.status = "Not connected — press c to connect";
    return;
  }
  std::string symbol = initial_symbol(session, view);
  OrderEntry form;
  form.side = side;
  form.opening = ++view.order_forms_opened;
  if (!symbol.empty()) {
    form.symbol = std::move(symbol);
    form.focus = kQuantity;
    prefill_price(session, form);
  }
  view.mode = form;
  if (!form.symbol.empty()) subscribe_quotes(session, view, form.symbol);
}

void toggle_oe_field(OrderEntry& form) {
  switch (form.focus) {
    case kSide:
      form.side = form.side == Side::Buy ? Side::Sell : Side::Buy;
      break;
    case kType:
      form.order_type = form.order_type == OrderType::Limit ? OrderType::Market : OrderType::Limit;
      break;
    case kTif:
      form.tif = form.tif == TimeInForce::Day ? TimeInForce::Gtc : TimeInForce::Day;
      break;
    default:
      break;
  }
}

void order_entry_key(Session& session, View& view, const term::KeyEvent& key) {
  OrderEntry& form = std::get<OrderEntry>(view.mode);
  const term::KeyCode& code = key.code;
  if (code == Key::Enter) {
    // A held Enter sends one order, as a held order hotkey does.
    const std::chrono::milliseconds guard_window(session.config.tui.hotkey_guard_ms);
    if (!view.hotkey_guard.admit(OrderKey::FormSend, key.kind, guard_window)) {
      if (key.kind == term::KeyKind::Press) form.message = "Ignored repeated Enter";
      return;
    }
    // Only an order handed to the broker holds the next Enter back.
    if (!send_order(session, view, form)) view.hotkey_guard.forget();
    return;
  }
  view.hotkey_guard.forget();
  if (code == Key::Esc) {
    view.mode = Dashboard{};
    return;
  }
  if (code.is_char()) {
    type_character(form, code.ch);
  } else if (code == Key::Backspace) {
    if (std::string* text = focused_text(form)) talvex::pop_last_character(*text);
  } else if (code == Key::Left || code == Key::Right) {
    toggle_oe_field(form);
  }
  // Until the trader types or keeps a price, it follows the quote.
  if (form.price.empty() && !form.symbol.empty()) prefill_price(session, form);
  if (code == Key::Tab) move_focus(session, view, form, key.has(term::KeyModifier::SHIFT));
}

void render_order_entry(ui::Buffer& buffer, ui::Rect area, const Session& session, const OrderEntry& form) {
  ui::Paragraph({quote_row(session, form), sizing_row(session, form), field_row(session, form),
                 protection_row(form), choice_row(form), message_row(form), Line()})
      .render(area, buffer);
}

}  // namespace talvex

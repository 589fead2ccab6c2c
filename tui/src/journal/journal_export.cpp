#include "journal/journal_export.h"

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "journal/journal_time.h"
#include "talvex/unicode.h"

namespace talvex {
namespace {

// A price: as the broker gave it, with at least two decimals in the table.
struct Price {
  double value;
};
// A money figure: shown with two decimals.
struct Money {
  double value;
};
// A text the exporter writes itself (a date, a time): never a formula.
struct OwnText {
  std::string text;
};
// A field's value: absent, a text from the journal (the broker's words, as
// received), the exporter's own text, a quantity, a price, money.
using FieldValue = std::variant<std::monostate, std::string, OwnText, double, Price, Money>;

struct ReportRow {
  const JournalOrder& order;
  std::optional<double> realized_pnl;
};

FieldValue text(const std::optional<std::string>& value) {
  if (!value) return std::monostate{};
  return *value;
}
FieldValue number(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::monostate{};
  return *value;
}
FieldValue absolute(std::optional<double> value) {
  return number(value.transform([](double amount) { return std::abs(amount); }));
}
FieldValue price(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::monostate{};
  return Price{*value};
}

using FieldOf = FieldValue (*)(const ReportRow&);
constexpr std::array<std::pair<std::string_view, FieldOf>, 14> kFields = {{
    {"Date",
     [](const ReportRow& row) -> FieldValue {
       return OwnText{date_text(date::floor<date::days>(row.order.new_york_time))};
     }},
    {"Time", [](const ReportRow& row) -> FieldValue { return OwnText{clock_text(row.order.new_york_time)}; }},
    {"Account", [](const ReportRow& row) { return text(row.order.account_id); }},
    {"Symbol", [](const ReportRow& row) { return text(row.order.instrument); }},
    {"Side", [](const ReportRow& row) -> FieldValue { return side_text(row.order); }},
    {"Type", [](const ReportRow& row) { return text(row.order.order_type); }},
    {"Quantity", [](const ReportRow& row) { return absolute(row.order.quantity); }},
    {"Filled", [](const ReportRow& row) { return absolute(row.order.filled_quantity); }},
    {"AvgPrice", [](const ReportRow& row) { return price(row.order.average_price); }},
    {"LimitPrice", [](const ReportRow& row) { return price(row.order.limit_price); }},
    {"Status", [](const ReportRow& row) { return text(row.order.status); }},
    {"TIF", [](const ReportRow& row) { return text(row.order.tif); }},
    {"OrderId", [](const ReportRow& row) { return text(row.order.order_id); }},
    {"RealizedPnL",
     [](const ReportRow& row) -> FieldValue {
       if (!row.realized_pnl || !std::isfinite(*row.realized_pnl)) return std::monostate{};
       return Money{*row.realized_pnl};
     }},
}};

// Cents, without a negative zero.
double to_cents(double value) {
  const double cents = std::round(value * 100) / 100;
  return cents == 0 ? 0.0 : cents;
}

// The shortest decimal text that reads back as the same number, never in
// exponent form: 100, 187.25, 0.00001.
std::string plain_number(double value) {
  std::array<char, 400> digits{};
  const auto written =
      std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
  return std::string(digits.data(), written.ptr);
}

// The price with at least two decimals: 188.00, 187.20, 187.2533.
std::string padded_price(double value) {
  std::string text = plain_number(value);
  const size_t point = text.find('.');
  if (point == std::string::npos) return text + ".00";
  return text.size() - point < 3 ? text + "0" : text;
}

std::string money_text(double value, bool signed_text) {
  const double cents = to_cents(value);
  return fmt::format("{}{:.2f}", signed_text && cents >= 0 ? "+" : "", cents);
}

// How numbers read: exactly, for programs, or evened out for people.
enum class Reader { Program, Person };

// The field as text. For a person prices have two decimals at least and
// money carries its sign.
std::string field_text(const FieldValue& value, Reader reader) {
  struct Visitor {
    Reader reader;
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(const OwnText& own) const { return own.text; }
    std::string operator()(double number) const { return plain_number(number); }
    std::string operator()(Price price) const {
      return reader == Reader::Person ? padded_price(price.value) : plain_number(price.value);
    }
    std::string operator()(Money money) const { return money_text(money.value, reader == Reader::Person); }
  };
  return std::visit(Visitor{reader}, value);
}

nlohmann::ordered_json field_json(const FieldValue& value) {
  struct Visitor {
    nlohmann::ordered_json operator()(std::monostate) const { return nullptr; }
    nlohmann::ordered_json operator()(const std::string& text) const { return text; }
    nlohmann::ordered_json operator()(const OwnText& own) const { return own.text; }
    nlohmann::ordered_json operator()(double number) const { return number; }
    nlohmann::ordered_json operator()(Price price) const { return price.value; }
    nlohmann::ordered_json operator()(Money money) const { return to_cents(money.value); }
  };
  return std::visit(Visitor{}, value);
}

std::string csv_quoted(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// A spreadsheet runs a cell that starts with one of these as a formula.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

// The field as a CSV cell. A text from the journal that a spreadsheet would
// take for a formula is written with a leading apostrophe, which shows it
// as text; the numbers the exporter writes (-45.00) are left as numbers.
std::string csv_cell(const FieldValue& value) {
  std::string text = field_text(value, Reader::Program);
  const bool journal_text = std::holds_alternative<std::string>(value);
  if (journal_text && !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos)
    text.insert(0, 1, '\'');
  return csv_quoted(text);
}

// The text with every control character (C0, DEL, C1) and every byte that
// is not UTF-8 shown as "?", so that nothing in the journal can move the
// cursor or reprogram the terminal it is printed on.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const char32_t code_point = talvex::next_code_point(text, at);
    const bool malformed = code_point == U'\uFFFD' && text.substr(start, at - start) != "\uFFFD";
    if (malformed || code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
      out += '?';
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

template <class Visit>
void for_each_row(const JournalReport& report, Visit visit) {
  for (size_t i = 0; i < report.orders.size(); ++i) {
    const auto pnl = i < report.realized_pnl.size() ? report.realized_pnl[i] : std::nullopt;
    visit(ReportRow{report.orders[i], pnl});
  }
}

// ---------------------------------------------------------------------------
// Table.

struct AccountTotals {
  size_t orders = 0;
  size_t filled = 0;
  double bought = 0;
  double sold = 0;
  double realized = 0;
};

std::map<std::string, AccountTotals> totals_by_account(const JournalReport& report) {
  std::map<std::string, AccountTotals> totals;
  for_each_row(report, [&](const ReportRow& row) {
    AccountTotals& account = totals[row.order.account_id.value_or("")];
    ++account.orders;
    const double filled = filled_amount(row.order);
    if (filled > 0) ++account.filled;
    const auto side = order_side(row.order);
    if (side == Side::Buy) account.bought += filled;
    if (side == Side::Sell) account.sold += filled;
    account.realized += row.realized_pnl.value_or(0.0);
  });
  return totals;
}

std::string totals_line(std::string_view account, const AccountTotals& totals) {
  return fmt::format("{}: {} orders, {} filled, {} bought, {} sold, realized P&L {}\n",
                     account.empty() ? "(no account)" : printable(account), totals.orders, totals.filled,
                     plain_number(totals.bought), plain_number(totals.sold),
                     money_text(totals.realized, true));
}

bool is_number(const FieldValue& value) {
  return std::holds_alternative<double>(value) || std::holds_alternative<Price>(value) ||
         std::holds_alternative<Money>(value);
}

// `text` padded to `width` columns, on the left for numbers.
std::string padded(const std::string& text, size_t width, bool right) {
  const std::string blanks(width - std::min(width, talvex::display_width(text)), ' ');
  return right ? blanks + text : text + blanks;
}

}  // namespace

std::string format_csv(const JournalReport& report) {
  std::string out;
  for (size_t i = 0; i < kFields.size(); ++i) out += fmt::format("{}{}", i ? "," : "", kFields[i].first);
  out += "\r\n";
  for_each_row(report, [&](const ReportRow& row) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (i) out += ',';
      out += csv_cell(kFields[i].second(row));
    }
    out += "\r\n";
  });
  return out;
}

std::string format_json_lines(const JournalReport& report) {
  std::string out;
  for_each_row(report, [&](const ReportRow& row) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [name, value_of] : kFields) object[std::string(name)] = field_json(value_of(row));
    out += object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    out += '\n';
  });
  return out;
}

std::string format_table(const JournalReport& report) {
  if (report.orders.empty()) return "No orders\n";
  std::vector<std::array<std::string, kFields.size()>> cells;
  std::array<size_t, kFields.size()> widths{};
  std::array<bool, kFields.size()> numeric{};
  for (size_t i = 0; i < kFields.size(); ++i) widths[i] = kFields[i].first.size();
  for_each_row(report, [&](const ReportRow& row) {
    auto& texts = cells.emplace_back();
    for (size_t i = 0; i < kFields.size(); ++i) {
      const FieldValue value = kFields[i].second(row);
      numeric[i] = numeric[i] || is_number(value);
      texts[i] = printable(field_text(value, Reader::Person));
      widths[i] = std::max(widths[i], talvex::display_width(texts[i]));
    }
  });
  auto line = [&](auto text_at) {
    std::string out;
    for (size_t i = 0; i < kFields.size(); ++i) {
      out += padded(text_at(i), widths[i], numeric[i]);
      out += i + 1 < kFields.size() ? "  " : "";
    }
    out.erase(out.find_last_not_of(' ') + 1);
    return out + '\n';
  };
  std::string out = line([](size_t i) { return std::string(kFields[i].first); });
  for (const auto& texts : cells) out += line([&](size_t i) { return texts[i]; });
  out += '\n';
  for (const auto& [account, totals] : totals_by_account(report)) out += totals_line(account, totals);
  return out;
}

std::string format_report(const JournalReport& report, ExportFormat format) {
  switch (format) {
    case ExportFormat::Table:
      return format_table(report);
    case ExportFormat::Csv:
      return format_csv(report);
    case ExportFormat::Json:
      return format_json_lines(report);
  }
  return "";
}

}  // namespace talvex

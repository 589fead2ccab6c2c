#pragma once
// Drawing the whole screen from the App record, once per loop pass.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talvex/types.h"
#include "ui/buffer.h"
#include "ui/rect.h"
#include "ui/style.h"

namespace talvex {

struct App;

// Draws header, account figures, quote line, the two tables, the footer and
// the pop-up of the current mode over `area`. Reads the App, except that
// the tables store the scroll offset that keeps their selected row visible.
void render(ui::Buffer& buffer, ui::Rect area, App& app);

// A figure with two decimals, "--" when absent.
std::string fmt(std::optional<double> value);
// Two decimals, Green when >= 0, Red when negative or not a number;
// "--" in DarkGray when absent.
std::pair<std::string, ui::Color> fmt_colored(std::optional<double> value);

// A width x height rectangle centred in `area`, shrunk to fit it.
ui::Rect popup_rect(uint16_t width, uint16_t height, ui::Rect area);

// A configured key text as shown on screen: "Shift+" → "S-", "Alt+" → "M-",
// "Ctrl+" → "C-".
std::string hotkey_label(std::string_view key_text);

// An order's time as shown in its row: the clock part of an ISO-8601 time
// (bytes 11 to 18) when the text is that long, the text itself otherwise,
// "--" without a time.
std::string display_time(const Order& order);

// Realized P&L of the closing orders among `rows`, keyed by order key:
// closing fills are matched oldest first against the opening fills of the
// same instrument, first in first out.
std::map<std::string, double> realized_pnl(const std::vector<Order>& rows);
std::map<std::string, double> realized_pnl(const std::vector<const Order*>& rows);

}  // namespace talvex

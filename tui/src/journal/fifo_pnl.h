#pragma once
// Realized P&L, first in, first out: the one rule behind the orders table's
// P&L column, the "today" pop-up and the journal export, so that the same
// fills give the same figures everywhere. It sees fills only through the
// neutral Fill view; each source of orders has a thin adapter to it.

#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "talvex/vocabulary.h"

namespace talvex {

// What one order has filled so far, as the matching sees it.
struct Fill {
  std::string_view account;  // empty when the order names none
  std::string_view symbol;
  Side side = Side::Buy;
  double quantity = 0;  // filled, > 0
  double price = 0;     // the average fill price
};

// The fill of an order, absent when it has no fill (a filled quantity of 0
// or none), no price, no side or no symbol: such orders take no part. The
// filled quantity's sign is ignored; the side gives the direction. The
// texts are viewed, not copied.
std::optional<Fill> fill_of(std::string_view account, std::optional<std::string_view> symbol,
                            std::optional<Side> side, std::optional<double> filled_quantity,
                            std::optional<double> price);

// The side an order names, else the sign of its quantity (some platforms
// send sells as negative quantities without a side); absent when neither
// tells.
std::optional<Side> side_or_sign(std::optional<Side> side, std::optional<double> quantity);

// The open lots of every account and symbol. Fills are added in time order,
// oldest first: a sell closes the earliest open buys, a buy covers the
// earliest open short sells, whatever the orders' position effect; what a
// fill does not close opens a lot of its own side. Only the fills added take
// part, so a sale of shares bought before them opens a short lot.
//
// The books keep views of the fills' account and symbol texts: those must
// outlive the books.
class FifoBooks {
 public:
  // Matches `fill` against the open lots of its account and symbol. Returns
  // the P&L of what it closed (closed size × price difference), absent when
  // it closed nothing.
  std::optional<double> add(const Fill& fill);

 private:
  // Open shares bought (size > 0) or sold short (size < 0) at one price.
  struct Lot {
    double size;
    double price;
  };

  std::map<std::pair<std::string_view, std::string_view>, std::deque<Lot>> books_;
};

}  // namespace talvex

#!/usr/bin/env bash
# The trader's day, end to end: the real talvex-tui in a real terminal
# (tmux, 120x40) against the real simulator of one broker. Connect, pick a
# row and watch its quote, fire the limit-buy hotkey, watch the fill become a
# position, close half of it, cancel a resting order, switch to a paper
# account and be refused a live one, refresh, send a BUY and a SELL from the
# order form, save the configuration, disconnect, reconnect and quit with the
# terminal restored. On IBKR the quotes are live and TWS restarts mid-day:
# the terminal reconnects by itself. Every step is checked on the screen by its text, and by its
# colours where they carry the meaning.
#
# Usage: trader_day.sh dxtrade|ibkr PATH_TO_TALVEX_TUI PATH_TO_TALVEX_SIM
set -euo pipefail

broker=$1
tui=$(realpath "$2")
sim=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

# Every run gets a Secret Service of its own, so the login the terminal
# stores cannot meet another test's.
if [ "${TALVEX_DAY_OWN_BUS:-}" != 1 ]; then
  exec env TALVEX_DAY_OWN_BUS=1 "$root/scripts/with-secret-service" "$0" "$@"
fi

# shellcheck source-path=SCRIPTDIR
source "$here/lib.sh"
e2e_setup "day-$broker"
config=$E2E_HOME/.config/talvex/config.toml
mkdir -p "$(dirname "$config")"

# Limit buys 10 at the ask plus 0.05; the built-in half close; the same
# buy protected by a stop 1.00 under it and a target 2.00 over it.
hotkeys='
[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 10.0
price_offset = 0.05

[[hotkeys]]
key = "Shift+C"
action = "close_half"

[[hotkeys]]
key = "Shift+#"
action = "limit_buy"
quantity = 10.0
price_offset = 0.05
stop_offset = 1.0
target_offset = 2.0
'
hotkey_hint='│  S-!:buy×10  S-C:½close  S-#:buy×10 ⟂1.00/2.00'

# Layout of the 120x40 screen: header 0, account box 1-4, quote line 5,
# positions 6-18 (rows 8-17 hold data), orders 19-38 (rows 21-37), footer 39.
positions_rows=(8 17)
orders_rows=(21 37)

# ---------------------------------------------------------------------------
# Steps shared by both brokers.

footer() { row 39; }
status_is() { [[ "$(footer)" == " $1  "* ]]; }
wait_status() { wait_for "the status \"$1\"" "status_is $(printf '%q' "$1")"; }
status_matches() {
  local regex="^ $1"
  [[ "$(footer)" =~ $regex ]]
}
wait_status_match() { wait_for "a status matching /$1/" "status_matches $(printf '%q' "$1")"; }

positions_match() { rows_match "${positions_rows[@]}" "$1"; }
orders_match() { rows_match "${orders_rows[@]}" "$1"; }
wait_position() { wait_for "a position row /$1/" "positions_match $(printf '%q' "$1")"; }
wait_order() { wait_for "an order row /$1/" "orders_match $(printf '%q' "$1")"; }

# Moves the selection (White on Blue) of the focused table to a row.
select_position() { move_cursor_to Blue "${positions_rows[@]}" "$1"; }
select_order() { move_cursor_to Blue "${orders_rows[@]}" "$1"; }

badge_is() {
  local text=$1 style=$2
  wait_text "$text"
  expect_style "$text" "$style" "$text"
}

connect() {
  local label=$1 name=$2
  press c
  wait_for "the connection" "screen_has ' CONNECTED ' || screen_has 'Connection failed'"
  screen_has ' CONNECTED ' || fail "could not connect"
  badge_is " CONNECTED " "Black on Green bold"
  expect_style " $name " "Black on Cyan bold"
  wait_status "Connected to $name"
  expect_style " Connected to $name " "White on DarkGray"
  [[ "$(row 0)" == " $name   $label   CONNECTED "* ]] || fail "header: $(row 0)"
}

disconnect() {
  local label=$1
  press d
  wait_status "Disconnected"
  badge_is " DISCONNECTED " "White on Red bold"
  [[ "$(row 0)" == " $label   press c to connect   DISCONNECTED "* ]] || fail "header after disconnect: $(row 0)"
  [[ "$(row 6)" == "┌ Positions (0) "* ]] || fail "positions kept after disconnect: $(row 6)"
  [[ "$(row 19)" == "┌ Orders (0) "* ]] || fail "orders kept after disconnect: $(row 19)"
  [[ "$(row 2)" == "│  Equity --     BP --     Open P&L --"* ]] || fail "figures kept: $(row 2)"
}

# The signed figure after LABEL in the account box is green when not
# negative, red when negative. Figures can change between two captures (the
# broker pushes them), so the check repeats until one capture agrees.
pl_colour_agrees() {
  local label=$1 value want
  value=$(rows 2 3 | grep -oE "$label -?[0-9]+\.[0-9]{2}" | awk '{print $NF}')
  [ -n "$value" ] || return 1
  want="Green bold"
  [[ "$value" == -* ]] && want="Red bold"
  [ "$(style_of "$value" "$label" 1 "$label ")" = "$want" ]
}
check_pl_colour() { wait_for "the colour of $1 to follow its sign" "pl_colour_agrees $(printf '%q' "$1")"; }

# The account picker: the live account is refused and the picker stays;
# the paper account is switched to.
pick_accounts() {
  local live=$1 paper=$2 paper_label=$3
  press a
  wait_text " Switch Account "
  wait_text " ↑↓:select  Enter:switch  Esc:cancel"
  wait_match "│  $live · [A-Z0-9-]+ · LIVE "
  wait_match "│  $paper · $paper_label · PAPER "
  move_cursor_to Cyan 1 38 "$live ·"
  press Enter
  wait_status "Blocked: $live is a live account (enable allow_live to trade live)"
  screen_has " Switch Account " || fail "the picker closed after the refusal"
  move_cursor_to Cyan 1 38 "$paper ·"
  press Enter
  wait_status "Switching to $paper"
  wait_gone " Switch Account "
  wait_for "the header to show $paper_label" "[[ \"\$(row 0)\" == *\"  $paper_label  PAPER  (\"* ]]"
}

# The simulator's test controls: a named pipe it reads commands from.
control=$E2E_HOME/sim-control
control() { echo "$*" >"$control"; }

# `/` makes SYMBOL active; the protected hotkey buys 10 at the ask plus 0.05
# with a stop 1.00 under and a target 2.00 over the entry, and both rest
# under it. Then MOVE_PRICE (a control command, LAST standing for a price
# under the stop) moves the market through the stop: the stop fills and the
# target goes with it. QUOTES is "moving" for a live quote.
protected_entry() {
  local symbol=$1 typed=$2 name=$3 answer=$4 move_price=$5 quotes=$6
  step "a protected entry in $symbol: its stop and target rest under it"
  press /
  wait_text "Symbol: █"
  type_text "$typed"
  wait_match "│ $symbol +$name"
  press Down
  press Enter
  wait_gone " Symbols "
  wait_match "^  $symbol  Bid [0-9.]+  Ask [0-9.]+  Last [0-9.]+  $hotkey_hint"
  if [ "$quotes" = moving ]; then wait_quote_moves "$symbol"; fi
  local ask limit stop target
  ask=$(quote_price Ask)
  limit=$(awk -v a="$ask" 'BEGIN { printf "%.2f", a + 0.05 }')
  stop=$(awk -v l="$limit" 'BEGIN { printf "%.2f", l - 1.00 }')
  target=$(awk -v l="$limit" 'BEGIN { printf "%.2f", l + 2.00 }')
  press '#'
  wait_status_match "Buy $symbol ×10 @ $limit SL $stop TP $target → $answer"
  wait_order "^│$symbol +BUY +LIMIT +10\.0 +$limit "
  wait_order "^│└ $symbol +SELL +STP "
  wait_order "^│└ $symbol +SELL +LMT +10\.0 +$target "

  step "the market falls through the stop: it fills and the target is cancelled"
  local under
  under=$(awk -v s="$stop" 'BEGIN { printf "%.2f", s - 0.50 }')
  control "${move_price//LAST/$under}"
  wait_order "^│└ $symbol +SELL +STP .*(FILLED|COMPLETED)"
  wait_order "^│└ $symbol +SELL +LMT +10\.0 +$target .*CANCELL?ED"
}

# F asks what it would do, F again (past the key guard's window, with time
# for the quotes a limit close needs) cancels ORDERS working orders and
# closes every position: at market in New York's regular session, else
# through the quote.
flatten() {
  local account=$1 orders=$2
  step "flatten: F asks, F again leaves $account flat"
  press F
  wait_status_match "Flatten $account: cancel $orders orders, close [0-9]+ positions — press F again to confirm"
  sleep 1
  press F
  wait_status_match "Flattened $account: $orders orders cancelled, [0-9]+ positions closed"
}

# Fails unless the order journal holds a row matching the SQL condition.
journal_has() {
  local db=$E2E_HOME/.local/share/talvex/orders.db
  [ "$(sqlite3 -readonly "$db" "SELECT count(*) FROM orders WHERE $1")" -gt 0 ] ||
    fail "no journalled order where $1; the journal holds:
$(sqlite3 -readonly "$db" 'SELECT account_id, order_id, instrument, side, status, limit_price FROM orders')"
}

quit() {
  press q
  wait_text "exit="
  screen_has "exit=0" || fail "exit status is not 0: $(screen | grep exit=)"
  [ "$(pane_flag alternate_on)" = 0 ] || fail "alternate screen not left"
  [ "$(pane_flag cursor_flag)" = 1 ] || fail "cursor not shown again"
  screen_has "DISCONNECTED" && fail "the dashboard is still on the screen"
  return 0
}

# ---------------------------------------------------------------------------
# DXtrade: the platform simulator with its market frozen, so that every
# price on the screen stays put while the day runs.

dxtrade_day() {
  start_sim "$sim" 'http://127\.0\.0\.1:[0-9]+' dxtrade --port 0 --tick-ms 0 --control "$control"
  # The login goes through the start-up migration into the Secret Service.
  cat >"$config" <<CONF
[broker]
broker_type = "dxtrade"
base_url = "$E2E_SIM_ADDRESS"
username = "demo"
password = "demo"

[tui]
debug_log = "~/debug.log"
$hotkeys
CONF
  start_terminal "$tui"

  step "start: the login left the configuration file"
  badge_is " DISCONNECTED " "White on Red bold"
  grep -q 'password' "$config" && fail "the password is still in $config"
  grep -q 'username' "$config" && fail "the username is still in $config"

  step "connect"
  connect "DEMO-MARGIN  PAPER  (3 accounts — a:switch)" dxtrade
  wait_for "the resting NVDA order" "orders_match 'NVDA +BUY +LIMIT +10\.0 +109\.26 +-- +WORKING'"
  expect_style "BUY" "Green bold" "WORKING"
  expect_style "WORKING" "Cyan" "WORKING"
  check_pl_colour "Open P&L"

  step "pick a row: the resting order's symbol becomes active"
  press Tab
  wait_text "┌ Orders (1) — Tab:switch "
  select_order "NVDA"
  wait_match "^  NVDA  Bid [0-9.]+  Ask [0-9.]+  Last [0-9.]+  $hotkey_hint"
  expect_style "Bid " "DarkGray" "$hotkey_hint"
  local bid ask
  bid=$(row 5 | grep -oE 'Bid [0-9.]+' | cut -d' ' -f2)
  ask=$(row 5 | grep -oE 'Ask [0-9.]+' | cut -d' ' -f2)
  expect_style "$bid" "Green bold" "$hotkey_hint"
  expect_style "$ask" "Red bold" "$hotkey_hint"

  step "limit-buy hotkey at the ask plus 0.05"
  local limit
  limit=$(awk -v a="$ask" 'BEGIN { printf "%.2f", a + 0.05 }')
  press '!'
  # The platform's answer follows the arrow (the version text covers its end).
  wait_status_match "Buy NVDA ×10 @ $limit → \\{\"clientOrderId\":\"gwt-uid-"

  step "the fill becomes a position"
  wait_position "NVDA +10\.0 "
  expect_style "10.0" "Green bold" "NVDA"
  # Newest first: the fill takes the top row; the selection stays on the
  # resting order it showed, now one row lower.
  wait_order "NVDA +BUY +LIMIT +10\.0 +$limit +$ask +COMPLETED"
  expect_style "COMPLETED" "Gray" "$limit"
  expect_style "WORKING" "White on Blue bold" "109.26"

  step "half close at the bid: the day's realized P&L turns red"
  press C
  wait_status_match "Close ½ NVDA ×5 @ $bid → \{\"clientOrderId\":\"gwt-uid-"
  wait_position "NVDA +5\.0 "
  # The sale closes half the lot bought at the ask: first in, first out, as
  # the "today" pop-up and the export count it.
  local realized
  realized=$(awk -v b="$bid" -v a="$ask" 'BEGIN { printf "%.2f", 5 * (b - a) }')
  wait_order "NVDA +SELL +LIMIT +5\.0 +$bid +$bid +$realized +COMPLETED"
  wait_text "Day RPL $realized "
  check_pl_colour "Day RPL"
  check_pl_colour "Open P&L"

  step "today at a glance: the day's fills from the journal"
  press h
  wait_text " Today — "
  wait_match "[0-9]{2}:[0-9]{2}:[0-9]{2} +NVDA +SELL +5"
  wait_match "Fills [0-9]+  Shares [0-9]+  P&L -?[0-9]+\.[0-9]{2}  Won [0-9]+  Lost [0-9]+"
  press Escape
  wait_for "the pop-up to close" "! screen_has ' Today — '"

  step "cancel the resting order"
  select_order "109\.26 +-- +WORKING"
  press x
  wait_status_match "Cancelling [0-9]+"
  wait_order "NVDA +BUY +LIMIT +10\.0 +109\.26 +-- +CANCELED"
  # The cancel moves the order to the top (newest first); the selection
  # follows it there.
  [[ "$(row 21)" == "│NVDA "*" CANCELED "* ]] || fail "the cancelled order is not on top: $(row 21)"
  expect_style "CANCELED" "White on Blue bold" "CANCELED"

  step "refresh"
  press r
  wait_status "Refreshed"
  orders_match "NVDA +BUY +LIMIT +10\.0 +109\.26 +-- +CANCELED" || fail "refresh lost the session's orders"
  positions_match "NVDA +5\.0 " || fail "refresh lost the positions"

  step "close the rest in full: the closing order's realized P&L"
  press Tab
  wait_text "┌ Positions (3) — Tab:switch "
  select_position "^│NVDA "
  wait_text "x:close"
  press x
  wait_status "Closing NVDA"
  wait_for "the NVDA position to close" "! positions_match '^│NVDA '"
  # Sold at the bid against lots bought at the ask.
  wait_order "NVDA +SELL +MARKET +5\.0 +-- +$bid +$realized +COMPLETED"
  expect_style "$realized" "Red" "MARKET"
  expect_style "NVDA" "Gray" "MARKET"

  step "order form BUY: a marketable limit at the ask"
  select_position "^│AAPL "
  press b
  wait_text " Order Entry "
  wait_match "│  AAPL  Bid [0-9.]+  Ask [0-9.]+  Last [0-9.]+ "
  local form_ask
  form_ask=$(screen | grep -oE '│  AAPL  Bid [0-9.]+  Ask [0-9.]+' | grep -oE '[0-9.]+$')
  wait_match "│  Symbol AAPL +Qty ▌   Price $form_ask "
  expect_style " BUY " "Black on Green bold" "Side"
  expect_style " SELL " "Gray" "Side"
  type_text 3
  wait_match "Qty 3▌"
  press Enter
  wait_match "│  Sent: \{\"clientOrderId\":\"gwt-uid-"
  expect_style "Sent: " "White bold" "Sent: "
  press Escape
  wait_gone " Order Entry "
  wait_position "AAPL +103\.0 "
  wait_order "AAPL +BUY +LIMIT +3\.0 +$form_ask +$form_ask +COMPLETED"

  step "order form SELL: a limit above the market rests"
  press s
  wait_text " Order Entry "
  expect_style " SELL " "Black on Red bold" "Side"
  expect_style " BUY " "Gray" "Side"
  type_text 2
  press Tab
  wait_match "Price [0-9]+\.[0-9]{2}▌"
  # The price follows the quote while empty: keep its first digit, retype the rest.
  press BSpace BSpace BSpace BSpace BSpace
  type_text 95.00
  wait_match "│  Symbol AAPL +Qty 2 +Price 195\.00▌"
  press Enter
  wait_match "│  Sent: \{\"clientOrderId\":\"gwt-uid-"
  press Escape
  wait_gone " Order Entry "
  wait_order "AAPL +SELL +LIMIT +2\.0 +195\.00 +-- +WORKING"
  expect_style "SELL" "Red bold" "195.00"

  symbol_line_buys AMZN am "Amazon.com, Inc." '\{"clientOrderId":"gwt-uid-' still

  step "accounts: refused the live one, switched to the other paper one"
  pick_accounts L2001 P1002 DEMO-CASH
  wait_position "NVDA +-50\.0 "
  expect_style "-50.0" "Red bold" "NVDA"

  step "configuration editor: save the account to select"
  press Escape
  wait_text " Configuration "
  expect_style " dxTrade " "Black on Cyan bold" "Broker"
  wait_text "  Password  ****  "
  press Tab Tab Tab Tab
  wait_text "  Account   ▌"
  type_text P1002
  wait_text "  Account   P1002▌"
  press Enter
  wait_status "Config saved — reconnect to apply"
  wait_gone " Configuration "
  grep -qx 'id = "P1002"' "$config" || fail "account not saved: $(cat "$config")"
  grep -q 'password' "$config" && fail "the editor wrote the password into $config"

  step "disconnect, reconnect to the saved account"
  disconnect dxTrade
  connect "DEMO-CASH  PAPER  (3 accounts — a:switch)" dxtrade
  wait_position "NVDA +-50\.0 "

  # The platform's price is a bid and an ask.
  protected_entry MSFT ms "Microsoft Corporation" '\{"clientOrderId":"gwt-uid-' "price MSFT LAST LAST" still

  flatten P1002 "[0-9]+"
  wait_text "┌ Positions (0) "

  step "quit"
  quit

  step "the journal kept the day's orders"
  journal_has "account_id = 'P1001' AND instrument = 'NVDA' AND limit_price = $limit AND status = 'COMPLETED'"
  journal_has "account_id = 'P1001' AND instrument = 'NVDA' AND limit_price = 109.26 AND status = 'CANCELED'"
  journal_has "account_id = 'P1001' AND instrument = 'AAPL' AND side = 'SELL' AND limit_price = 195 AND status = 'WORKING'"
}

# ---------------------------------------------------------------------------
# IBKR: the TWS simulator's demo book with a second paper account, and live
# quotes that move every half second. Positions arrive by refresh (or the
# 10-second poll).

tws_args=(--verbose --accounts "DU1234567,DU2345678,U7654321" --market-data live --quote-interval-ms 500
  --control "$control")

# "Bid x  Ask y" of the quote line, and one of its prices.
quote_prices() { row 5 | grep -oE 'Bid [0-9.]+  Ask [0-9.]+' || true; }
quote_price() { row 5 | grep -oE "$1 [0-9.]+" | cut -d' ' -f2; }

# Waits for the active symbol's live quote, then for its Bid or Ask to move.
# Returning right after a tick leaves the most time before the next one, so
# that a hotkey pressed at once prices off the quote on the screen.
wait_quote_moves() {
  local symbol=$1 before
  wait_match "^  $symbol  Bid [0-9.]+  Ask [0-9.]+  Last [0-9.]+  $hotkey_hint"
  before=$(quote_prices)
  wait_for "the $symbol quote to move from \"$before\"" \
    "q=\$(quote_prices); [ -n \"\$q\" ] && [ \"\$q\" != $(printf '%q' "$before") ]"
}

# The bid is green and the ask red. The quote can move between two captures,
# so the check repeats until one capture agrees.
quote_colours_agree() {
  local bid ask
  bid=$(quote_price Bid)
  ask=$(quote_price Ask)
  [ -n "$bid" ] && [ -n "$ask" ] &&
    [ "$(style_of "$bid" "$hotkey_hint" 1 "Bid ")" = "Green bold" ] &&
    [ "$(style_of "$ask" "$hotkey_hint" 1 "Ask ")" = "Red bold" ]
}

# `/`, the first letters of a symbol the account does not hold, its
# suggestion chosen and made active: its quote shows on the quote line and
# the limit-buy hotkey buys it at the ask plus 0.05. A moving quote is
# caught right after a tick, so that the hotkey prices off the ask read.
symbol_line_buys() {
  local symbol=$1 typed=$2 name=$3 answer=$4 quotes=$5
  step "/ makes $symbol active though no row holds it; the hotkey buys it"
  press /
  wait_text "Symbol: █"
  type_text "$typed"
  wait_text "Symbol: ${typed^^}█"
  wait_match "│ $symbol +$name"
  press Down
  expect_style "$symbol" "Black on Cyan bold" "$name"
  press Enter
  wait_gone " Symbols "
  if [ "$quotes" = moving ]; then
    wait_quote_moves "$symbol"
  else
    wait_match "^  $symbol  Bid [0-9.]+  Ask [0-9.]+  Last [0-9.]+  $hotkey_hint"
  fi
  local ask limit
  ask=$(quote_price Ask)
  limit=$(awk -v a="$ask" 'BEGIN { printf "%.2f", a + 0.05 }')
  press '!'
  wait_status_match "Buy $symbol ×10 @ $limit → $answer"
}

# The client ids of the terminal's connection attempts, in order.
client_ids() { grep -oE "^\[ibkr\] connecting to $E2E_SIM_ADDRESS with client_id=[0-9]+" "$E2E_STDERR" | cut -d= -f2; }

# The price a submitted order was sent at, as TWS was told it; the status
# shows it twice (as priced and as submitted).
submitted_at() { footer | grep -oE 'submitted at [0-9.]+' | cut -d' ' -f3; }
expect_submitted_at() {
  local want=$1 got
  got=$(submitted_at)
  # On the contract's tick grid, so no more than two decimals.
  if ! [[ "$got" =~ ^[0-9]+(\.[0-9]{1,2})?$ ]] ||
    ! awk -v a="$got" -v b="$want" 'BEGIN { exit !((a - b) ^ 2 < 1e-12) }'; then
    fail "the order was submitted at \"$got\", expected $want: $(footer)"
  fi
}

ibkr_day() {
  start_sim "$sim" '127\.0\.0\.1:[0-9]+' tws --port 0 "${tws_args[@]}"
  local address=$E2E_SIM_ADDRESS
  cat >"$config" <<CONF
[broker]
broker_type = "ibkr"
base_url = ""
gateway_address = "$address"

[tui]
debug_log = "~/debug.log"
$hotkeys
CONF
  start_terminal "$tui"

  step "start"
  badge_is " DISCONNECTED " "White on Red bold"
  [[ "$(row 0)" == " IBKR   press c to connect   DISCONNECTED "* ]] || fail "header: $(row 0)"

  step "connect with the configured client id"
  connect "DU1234567  PAPER  (3 accounts — a:switch)" ibkr
  [ "$(client_ids)" = 2001 ] || fail "the connection did not use client id 2001: $(client_ids | xargs)"
  grep -qE '^\[conn 0 client 2001\]' "$E2E_SIM_LOG" || fail "TWS did not see client id 2001"
  wait_position "AAPL +100\.0 "
  wait_position "TSLA +-50\.0 "
  expect_style "100.0" "Green bold" "AAPL"
  expect_style "-50.0" "Red bold" "TSLA"
  wait_order "NVDA +BUY +LIMIT +25\.0 +115\.00 +-- +WORKING"
  wait_order "AAPL +SELL +LIMIT +50\.0 +205\.00 +-- +WORKING"
  expect_style "BUY" "Green bold" "115.00"
  expect_style "SELL" "Red bold" "205.00"
  expect_style "WORKING" "Cyan" "205.00"
  check_pl_colour "Open P&L"
  check_pl_colour "Day RPL"

  step "pick a row: the symbol's live quote moves"
  select_position "^│AAPL "
  expect_style "AAPL" "White on Blue bold" "100.0"
  wait_quote_moves AAPL
  screen_has "DELAYED" && fail "live quotes are marked DELAYED: $(row 5)"
  expect_style "Bid " "DarkGray" "$hotkey_hint"
  wait_for "the bid in green, the ask in red" "quote_colours_agree"

  step "limit-buy hotkey at the live ask plus 0.05: a marketable limit fills"
  wait_quote_moves AAPL
  ask=$(quote_price Ask)
  local limit
  limit=$(awk -v a="$ask" 'BEGIN { printf "%.2f", a + 0.05 }')
  press '!'
  wait_status_match "Buy AAPL ×10 @ $limit → Order 100 submitted at "
  expect_submitted_at "$limit"
  wait_order "AAPL +BUY +LIMIT +10\.0 +$limit +[0-9.]+ +FILLED"
  expect_style "FILLED" "Gray" "$limit"
  press r
  wait_status "Refreshed"
  wait_position "AAPL +110\.0 "

  step "half-close hotkey at the live bid, then x closes the rest at the bid"
  local bid
  wait_quote_moves AAPL
  bid=$(quote_price Bid)
  press C
  wait_status_match "Close ½ AAPL ×55 @ $bid → Order 101 submitted at "
  expect_submitted_at "$bid"
  # It closes the 10 bought just before, first in, first out: its P&L shows.
  wait_order "AAPL +SELL +LIMIT +55\.0 +$bid +[0-9.]+ +[-+]?[0-9]+\.[0-9]{2} +FILLED"
  press r
  wait_status "Refreshed"
  wait_position "AAPL +55\.0 "
  local half_bid=$bid
  wait_quote_moves AAPL
  bid=$(quote_price Bid)
  press x
  wait_status_match "Close AAPL ×55 @ $bid → Order 102 submitted at "
  expect_submitted_at "$bid"
  wait_order "AAPL +SELL +LIMIT +55\.0 +$bid +[0-9.]+ +FILLED"

  step "TWS restarts: the terminal reconnects by itself and the quote moves again"
  stop_sim
  badge_is " RECONNECTING " "Black on Yellow bold"
  # The screen keeps the last quote while TWS is away.
  local frozen
  frozen=$(quote_prices)
  [ -n "$frozen" ] || fail "the quote left the screen: $(row 5)"
  wait_status_match "Connection lost — reconnecting \(attempt [0-9]+\)"
  [ "$(quote_prices)" = "$frozen" ] || fail "the quote moved while TWS was away: $(row 5)"
  # The restarted TWS starts its order ids again at 100, beside orders of
  # those ids from before; its permanent ids never repeat.
  start_sim "$sim" '127\.0\.0\.1:[0-9]+' tws --port "${address##*:}" "${tws_args[@]}" --next-order-id 100 \
    --first-perm-id 2000001
  [ "$E2E_SIM_ADDRESS" = "$address" ] || fail "TWS came back on $E2E_SIM_ADDRESS, not $address"
  badge_is " CONNECTED " "Black on Green bold"
  wait_status "Reconnected to ibkr"
  # Every attempt presents the same client id: TWS reports the orders placed
  # before the restart only to it.
  local ids
  ids=$(client_ids | sort -u | xargs)
  [ "$ids" = 2001 ] || fail "the attempts did not all use client id 2001: $(client_ids | xargs)"
  [ "$(client_ids | wc -l)" -ge 2 ] || fail "no reconnect attempt: $(client_ids | xargs)"
  wait_quote_moves AAPL
  # The restarted simulator serves its demo book afresh.
  wait_position "AAPL +100\.0 "

  step "order form BUY: a marketable limit over the live ask fills"
  # The session's orders stay on the screen beside those of the restarted
  # TWS, whose resting orders are the same ones (same permanent ids).
  press Tab
  wait_text "┌ Orders (5) — Tab:switch "
  select_order "NVDA +BUY"
  press b
  wait_text " Order Entry "
  wait_match "│  NVDA  Bid [0-9.]+  Ask [0-9.]+  Last [0-9.]+ "
  wait_match "│  Symbol NVDA +Qty ▌   Price 1[0-9]{2}\.[0-9]{2} "
  expect_style " BUY " "Black on Green bold" "Side"
  type_text 10
  press Tab
  wait_match "Price 1[0-9]{2}\.[0-9]{2}▌"
  # The price follows the quote while empty: keep its first digit, retype the rest.
  press BSpace BSpace BSpace BSpace BSpace
  type_text 25.00
  wait_match "│  Symbol NVDA +Qty 10 +Price 125\.00▌"
  press Enter
  wait_text "│  Sent: Order 100 submitted at 125"
  press Escape
  wait_gone " Order Entry "
  wait_order "NVDA +BUY +LIMIT +10\.0 +125\.00 +[0-9.]+ +FILLED"
  press r
  wait_status "Refreshed"
  wait_position "NVDA +10\.0 "

  step "order form SELL: half the position under the live bid"
  press Tab
  wait_text "┌ Positions (4) — Tab:switch "
  select_position "^│NVDA "
  press s
  wait_text " Order Entry "
  wait_match "│  Symbol NVDA +Qty ▌   Price 1[0-9]{2}\.[0-9]{2} "
  expect_style " SELL " "Black on Red bold" "Side"
  type_text 5
  press Tab
  wait_match "Price 1[0-9]{2}\.[0-9]{2}▌"
  press BSpace BSpace BSpace BSpace BSpace
  type_text 20.00
  wait_match "│  Symbol NVDA +Qty 5 +Price 120\.00▌"
  press Enter
  wait_text "│  Sent: Order 101 submitted at 120"
  press Escape
  wait_gone " Order Entry "
  wait_order "NVDA +SELL +LIMIT +5\.0 +120\.00 +[0-9.]+ +[-+]?[0-9]+\.[0-9]{2} +FILLED"
  press r
  wait_status "Refreshed"
  wait_position "NVDA +5\.0 "

  step "cancel the resting sell"
  press Tab
  wait_text "┌ Orders (7) — Tab:switch "
  # The first run's order 100 is still listed beside the new order 100.
  wait_order "AAPL +BUY +LIMIT +10\.0 +$limit +[0-9.]+ +FILLED"
  select_order "AAPL +SELL +LIMIT +50\.0 +205\.00"
  press x
  wait_status "Cancelling 900000008"
  wait_order "AAPL +SELL +LIMIT +50\.0 +205\.00 +-- +CANCELLED"
  expect_style "FILLED" "Gray" "120.00"
  expect_style "NVDA" "Gray" "120.00"

  symbol_line_buys GOOGL go "ALPHABET INC-CL A  NASDAQ" "Order 102 submitted at " moving

  protected_entry MSFT ms "MICROSOFT CORP  NASDAQ" "Order 103 submitted at " "price MSFT LAST" moving

  flatten DU1234567 1
  wait_order "NVDA +BUY +LIMIT +25\.0 +115\.00 +-- +CANCELLED"
  # Out of the regular session the closes are limits through the quote:
  # one the live walk outran fills when the walk comes back through it.
  E2E_TIMEOUT=60 wait_for "every closing order to fill" "! orders_match ' WORKING '"
  press r
  wait_status "Refreshed"
  wait_text "┌ Positions (0) "

  step "accounts: refused the live one, switched to the other paper one"
  pick_accounts U7654321 DU2345678 DU2345678

  step "configuration editor: save the account to select"
  press Escape
  wait_text " Configuration "
  expect_style " IBKR " "Black on Cyan bold" "Broker"
  wait_text "  Gateway   $address "
  press Tab Tab Tab
  wait_text "  Account   ▌"
  type_text DU2345678
  wait_text "  Account   DU2345678▌"
  press Enter
  wait_status "Config saved — reconnect to apply"
  grep -qx 'id = "DU2345678"' "$config" || fail "account not saved: $(cat "$config")"
  grep -qx "gateway_address = \"$address\"" "$config" || fail "gateway not kept: $(cat "$config")"

  step "disconnect, reconnect: the same client id and the saved account"
  disconnect IBKR
  connect "DU2345678  PAPER  (3 accounts — a:switch)" ibkr
  [ "$(client_ids | sort -u | xargs)" = 2001 ] || fail "the reconnection did not use client id 2001: $(client_ids | xargs)"

  step "the watchlist: + puts the active symbol on it, and its row moves with a trend"
  press /
  wait_text "Symbol: █"
  type_text ms
  wait_match "│ MSFT +MICROSOFT CORP"
  press Down
  press Enter
  wait_gone " Symbols "
  press +
  wait_text "┌ Watchlist (1) "
  wait_match "│MSFT +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{2} +[0-9]+\.[0-9]{2} +[▁▂▃▄▅▆▇█]{3,}"
  grep -qE '^symbols = \[ *"MSFT" *\]' "$config" || fail "the watchlist was not saved: $(cat "$config")"

  step "quit"
  quit

  step "the journal kept the day's orders"
  # Under their permanent ids: the two orders 100 and the two orders 101
  # of the day stay apart.
  journal_has "order_id = '1000001' AND instrument = 'AAPL' AND side = 'BUY' AND limit_price = $limit AND status = 'FILLED' AND account_id = 'DU1234567'"
  journal_has "order_id = '1000002' AND instrument = 'AAPL' AND side = 'SELL' AND limit_price = $half_bid AND status = 'FILLED'"
  journal_has "order_id = '1000003' AND instrument = 'AAPL' AND side = 'SELL' AND limit_price = $bid AND status = 'FILLED'"
  journal_has "order_id = '2000001' AND instrument = 'NVDA' AND side = 'BUY' AND status = 'FILLED'"
  journal_has "order_id = '2000002' AND instrument = 'NVDA' AND side = 'SELL' AND status = 'FILLED'"
  journal_has "order_id = '900000008' AND instrument = 'AAPL' AND status = 'CANCELLED'"
}

# ---------------------------------------------------------------------------

case $broker in
  dxtrade) dxtrade_day ;;
  ibkr) ibkr_day ;;
  *)
    echo "usage: $0 dxtrade|ibkr TALVEX_TUI TALVEX_SIM" >&2
    exit 2
    ;;
esac
echo "PASS"

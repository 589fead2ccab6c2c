#!/usr/bin/env bash
# `talvex-tui journal` on the command line of the real binary: its help,
# usage errors (status 2, naming the option) and journal errors (status 1),
# and that it never creates a journal.
set -u
tui=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # check NAME CONDITION-STATUS DETAIL
  if [ "$2" = 0 ]; then echo "ok   $1"; else echo "FAIL $1: $3"; failures=$((failures + 1)); fi
}

help=$("$tui" journal --help 2>&1 </dev/null); status=$?
[ "$status" = 0 ] && grep -q -- "--since DATE" <<<"$help" && grep -q -- "--format table|csv|json" <<<"$help" &&
  grep -q "first in, first out" <<<"$help" && grep -q "before --since counts only" <<<"$help"
check journal-help $? "status $status: $help"

for option in --since --until; do
  for bad in 2026-13-01 15.12.2026 yesterday; do
    err=$("$tui" journal --db "$work/orders.db" "$option" "$bad" 2>&1 >/dev/null </dev/null); status=$?
    [ "$status" = 2 ] && [[ "$err" == "$option: not a date (YYYY-MM-DD): $bad"* ]]
    check "bad-date $option $bad" $? "status $status: $err"
  done
done

err=$("$tui" journal --format xml 2>&1 >/dev/null </dev/null); status=$?
[ "$status" = 2 ] && [[ "$err" == "--format: "* ]]
check bad-format $? "status $status: $err"

"$tui" journal --no-such-option >/dev/null 2>&1 </dev/null; status=$?
check bad-option $((status != 2)) "status $status"

err=$("$tui" journal --db "$work/none/orders.db" 2>&1 >/dev/null </dev/null); status=$?
[ "$status" = 1 ] && [ "$err" = "Journal error: IO error: no journal at $work/none/orders.db" ] &&
  [ ! -e "$work/none" ]
check missing-journal $? "status $status: $err"

printf 'Date,Symbol\n' > "$work/trades.csv"
err=$("$tui" journal --db "$work/trades.csv" 2>&1 >/dev/null </dev/null); status=$?
[ "$status" = 1 ] && [ "$err" = "Journal error: IO error: $work/trades.csv is not an order journal: file is not a database" ]
check foreign-file $? "status $status: $err"

# Without --db: the terminal's own journal below HOME, which is not created.
err=$(HOME="$work/home" "$tui" journal 2>&1 >/dev/null </dev/null); status=$?
[ "$status" = 1 ] && [ "$err" = "Journal error: IO error: no journal at $work/home/.local/share/talvex/orders.db" ] &&
  [ ! -e "$work/home" ]
check default-path $? "status $status: $err"

exit $((failures > 0))

#!/usr/bin/env bash
# The real talvex-tui in a real terminal (tmux, 120x40): the disconnected
# dashboard is drawn, a resize redraws it at the new size, and q exits with
# status 0 and the terminal restored (alternate screen left, cursor shown).
#
# Usage: tui_smoke.sh PATH_TO_TALVEX_TUI
set -euo pipefail

binary=$(realpath "$1")
work=$(mktemp -d)
socket="talvex-smoke-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen:" >&2
  tmux_ capture-pane -p -t smoke >&2 || true
  exit 1
}

# Waits up to ten seconds for `condition` (a shell command) to hold.
wait_for() {
  local what=$1 condition=$2
  for _ in $(seq 1 200); do
    if eval "$condition"; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for $what"
}

row() { tmux_ capture-pane -p -t smoke | sed -n "$(($1 + 1))p"; }
flag() { tmux_ display-message -p -t smoke "#{$1}"; }
screen_has() { tmux_ capture-pane -p -t smoke | grep -qF -- "$1"; }

mkdir -p "$work/home"
cat >"$work/config.toml" <<'EOF'
[broker]
broker_type = "dxtrade"
base_url = "https://127.0.0.1:9/"
EOF

# The pane's shell reports the exit status on the normal screen afterwards.
tmux_ new-session -d -s smoke -x 120 -y 40 \
  "env -i HOME='$work/home' TERM=tmux-256color PATH=/usr/bin:/bin LANG=C.UTF-8 \
     '$binary' --config '$work/config.toml' 2>'$work/stderr'; echo \"exit=\$?\"; sleep 60"

wait_for "the dashboard" 'screen_has "DISCONNECTED"'
[ "$(flag alternate_on)" = 1 ] || fail "not on the alternate screen"
[[ "$(row 0)" == " dxTrade   press c to connect   DISCONNECTED"* ]] || fail "header: $(row 0)"
[[ "$(row 2)" == "│  Equity --     BP --     Open P&L --"* ]] || fail "figures: $(row 2)"
[[ "$(row 3)" == "│  Day RPL --     Margin --"* ]] || fail "figures: $(row 3)"
[[ "$(row 5)" == "  navigate to a position or order — that symbol becomes active for hotkeys"* ]] ||
  fail "quote line: $(row 5)"
[[ "$(row 6)" == "┌ Positions (0) — Tab:switch ─"* ]] || fail "positions title: $(row 6)"
[[ "$(row 19)" == "┌ Orders (0) ─"* ]] || fail "orders title: $(row 19)"
[[ "$(row 39)" == " c:connect  Esc:config  q:quit "*"v"*" ("*")" ]] || fail "footer: $(row 39)"

tmux_ resize-window -t smoke -x 100 -y 30
wait_for "the redraw at 100x30" '[[ "$(row 29)" == " c:connect  Esc:config  q:quit "* ]]'
[ "$(row 1 | wc -m)" -eq 101 ] || fail "border not redrawn at 100 columns: $(row 1)"
[[ "$(row 0)" == " dxTrade   press c to connect   DISCONNECTED" ]] || fail "header after resize: $(row 0)"

tmux_ send-keys -t smoke q
wait_for "the exit" 'screen_has "exit="'
screen_has "exit=0" || fail "exit status is not 0"
[ "$(flag alternate_on)" = 0 ] || fail "alternate screen not left"
[ "$(flag cursor_flag)" = 1 ] || fail "cursor not shown again"
screen_has "DISCONNECTED" && fail "the dashboard is still on the screen"
[ ! -s "$work/stderr" ] || fail "unexpected standard error: $(cat "$work/stderr")"
echo "PASS"

# shellcheck shell=bash
# Helpers for end-to-end runs of the real talvex-tui in tmux against the real
# simulators. Source this file, then call e2e_setup once.
#
# Every wait polls the screen (every 50 ms) up to E2E_TIMEOUT seconds; no
# step relies on a fixed sleep. On a failure the last screen, the
# simulator's log and the terminal's standard error are printed.

E2E_TIMEOUT=${TALVEX_E2E_TIMEOUT:-20}

# Creates the private work directory (HOME, tmux socket, logs) and the trap
# that ends the simulator and the tmux server whatever happens.
e2e_setup() {
  local name=$1
  E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/talvex-$name.XXXXXX")
  E2E_HOME=$E2E_WORK/home
  E2E_SOCKET=$E2E_WORK/tmux.sock
  E2E_SIM_LOG=$E2E_WORK/sim.log
  E2E_STDERR=$E2E_WORK/stderr
  E2E_DEBUG_LOG=$E2E_HOME/debug.log  # the scripts configure "~/debug.log"
  E2E_SIM_PID=
  mkdir -p "$E2E_HOME"
  trap e2e_cleanup EXIT
}

e2e_cleanup() {
  tmux_ kill-server 2>/dev/null || true
  if [ -n "$E2E_SIM_PID" ]; then
    kill "$E2E_SIM_PID" 2>/dev/null || true
    wait "$E2E_SIM_PID" 2>/dev/null || true
  fi
  rm -rf "$E2E_WORK"
}

tmux_() { tmux -S "$E2E_SOCKET" -f /dev/null "$@"; }

fail() {
  echo "FAIL: $*" >&2
  echo "--- last screen:" >&2
  tmux_ capture-pane -p -t day >&2 || true
  echo "--- simulator log (last 60 lines):" >&2
  tail -n 60 "$E2E_SIM_LOG" | cut -c1-200 >&2 || true
  echo "--- terminal standard error (last 40 lines):" >&2
  tail -n 40 "$E2E_STDERR" >&2 || true
  if [ -f "$E2E_DEBUG_LOG" ]; then
    echo "--- debug log (last 40 lines):" >&2
    tail -n 40 "$E2E_DEBUG_LOG" >&2
  fi
  exit 1
}

step() { echo "-- $*"; }

# ---------------------------------------------------------------------------
# Processes.

# Starts `talvex-sim ARGS...` in the background and sets E2E_SIM_ADDRESS to
# the first text of its log matching PATTERN (the address it listens on).
# A simulator started again after stop_sim adds to the same log.
start_sim() {
  local sim=$1 pattern=$2
  shift 2
  local from
  from=$(($(stat -c %s "$E2E_SIM_LOG" 2>/dev/null || echo 0) + 1))
  "$sim" "$@" >>"$E2E_SIM_LOG" 2>&1 &
  E2E_SIM_PID=$!
  E2E_SIM_ADDRESS=
  for _ in $(seq 1 $((E2E_TIMEOUT * 20))); do
    E2E_SIM_ADDRESS=$(tail -c +"$from" "$E2E_SIM_LOG" | grep -oE "$pattern" | head -n 1 || true)
    [ -n "$E2E_SIM_ADDRESS" ] && return 0
    kill -0 "$E2E_SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  fail "the simulator did not start"
}

# Ends the simulator started last (SIGTERM) and waits for it to exit.
stop_sim() {
  kill "$E2E_SIM_PID" 2>/dev/null || true
  wait "$E2E_SIM_PID" 2>/dev/null || true
  E2E_SIM_PID=
}

# Runs the terminal in a 120x40 tmux pane with a clean environment: HOME is
# private; the session bus is passed on so that the credential store is the
# private Secret Service. Standard error goes to a file. Afterwards the
# pane's shell prints the exit status on the normal screen.
start_terminal() {
  local tui=$1
  shift
  local env_args=("HOME=$E2E_HOME" TERM=tmux-256color PATH=/usr/bin:/bin LANG=C.UTF-8)
  local name
  for name in DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -n "${!name:-}" ] && env_args+=("$name=${!name}")
  done
  local command
  command="env -i $(printf '%q ' "${env_args[@]}") $(printf '%q ' "$tui" "$@") 2>$(printf '%q' "$E2E_STDERR")"
  tmux_ new-session -d -s day -x 120 -y 40 "$command; echo \"exit=\$?\"; sleep 600"
}

# ---------------------------------------------------------------------------
# Reading the screen.

screen() { tmux_ capture-pane -p -N -t day; }
styled_screen() { tmux_ capture-pane -p -e -N -t day; }
# Row N (from 0) of the screen, as text.
row() { screen | sed -n "$(($1 + 1))p"; }
# Rows FROM to TO (from 0, inclusive).
rows() { screen | sed -n "$(($1 + 1)),$(($2 + 1))p"; }
pane_flag() { tmux_ display-message -p -t day "#{$1}"; }

screen_has() { screen | grep -qF -- "$1"; }
screen_matches() { screen | grep -qE -- "$1"; }
rows_match() { rows "$1" "$2" | grep -qE -- "$3"; }

# Waits until `condition` (a shell command) holds.
wait_for() {
  local what=$1 condition=$2
  for _ in $(seq 1 $((E2E_TIMEOUT * 20))); do
    if eval "$condition"; then return 0; fi
    sleep 0.05
  done
  fail "timed out after ${E2E_TIMEOUT}s waiting for $what"
}

wait_text() { wait_for "\"$1\" on the screen" "screen_has $(printf '%q' "$1")"; }
wait_match() { wait_for "/$1/ on the screen" "screen_matches $(printf '%q' "$1")"; }
wait_gone() { wait_for "\"$1\" to leave the screen" "! screen_has $(printf '%q' "$1")"; }

# The style of a text's first character: "FG[ on BG][ bold]" in the names
# of the 16 terminal colours (Black … Gray, DarkGray … White), "default"
# for the terminal's own colour. The text is looked up in the rows that
# contain FILTER (every row when it is empty); OCCURRENCE picks the n-th
# match (from 1) when a row repeats the text; with PREFIX, only where the
# text follows it.
style_of() {
  local text=$1 filter=${2:-} occurrence=${3:-1} prefix=${4:-}
  styled_screen | perl "$E2E_LIB_DIR/screen_style.pl" style "$text" "$filter" "$occurrence" "$prefix"
}

expect_style() {
  local text=$1 want=$2 filter=${3:-} occurrence=${4:-1} prefix=${5:-}
  local got
  got=$(style_of "$text" "$filter" "$occurrence" "$prefix")
  [ "$got" = "$want" ] ||
    fail "style of \"$prefix$text\"${filter:+ (row with \"$filter\")}: \"$got\", expected \"$want\""
}

# The rows (from 0) between FROM and TO that show a cell on the background
# COLOUR, as "N<TAB>text".
rows_on() {
  styled_screen | perl "$E2E_LIB_DIR/screen_style.pl" rows-on "$1" | awk -F'\t' -v from="$2" -v to="$3" \
    '$1 >= from && $1 <= to'
}

# Presses j until the cursor row (the one on the background COLOUR between
# rows FROM and TO) matches REGEX; each press waits for the cursor to move.
move_cursor_to() {
  local colour=$1 from=$2 to=$3 regex=$4 before
  for _ in $(seq 0 $((to - from + 1))); do
    [[ "$(rows_on "$colour" "$from" "$to" | cut -f2)" =~ $regex ]] && return 0
    before=$(rows_on "$colour" "$from" "$to" | cut -f1)
    press j
    wait_for "the cursor to leave row $before" "[ \"\$(rows_on $colour $from $to | cut -f1)\" != '$before' ]"
  done
  fail "no row matching /$regex/ to move the cursor to"
}

# ---------------------------------------------------------------------------
# Keys.

press() { tmux_ send-keys -t day "$@"; }
type_text() { tmux_ send-keys -t day -l -- "$1"; }

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

#!/usr/bin/env bash
# Start-up of the real talvex-tui: error lines byte for byte and exit
# statuses, before the terminal is ever touched.
set -u
tui=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect NAME STATUS EXPECTED_STDERR -- COMMAND...
  local name=$1 want_status=$2 want_err=$3
  shift 4
  local err status
  err=$("$@" 2>&1 >/dev/null </dev/null)
  status=$?
  if [ "$status" != "$want_status" ] || [ "$err" != "$want_err" ]; then
    echo "FAIL $name: status $status (want $want_status)"
    echo "  stderr: $err"
    echo "  wanted: $want_err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect missing-config 1 \
  "Config error: config error: Config file not found: /nonexistent. Copy config.example.toml to /nonexistent" \
  -- "$tui" --config /nonexistent

printf '[broker\n' > "$work/bad.toml"
expect parse-error 1 \
  "Config error: config error: Failed to parse $work/bad.toml: Error while parsing table header: expected ']', saw '\n' at line 1, column 8" \
  -- "$tui" -c "$work/bad.toml"

printf '[tui]\n' > "$work/nobroker.toml"
expect missing-broker 1 \
  "Config error: config error: Failed to parse $work/nobroker.toml: missing field \`broker\`" \
  -- "$tui" -c "$work/nobroker.toml"

mkdir "$work/dir.toml"
out=$("$tui" -c "$work/dir.toml" 2>&1 </dev/null); status=$?
case "$status:$out" in
  "1:Config error: config error: Failed to read $work/dir.toml: "*) echo "ok   unreadable" ;;
  *) echo "FAIL unreadable: $status $out"; failures=$((failures + 1)) ;;
esac

expect no-home 1 "Config error: config error: Cannot determine home directory" -- env -u HOME "$tui"

"$tui" --no-such-flag >/dev/null 2>&1 </dev/null
status=$?
if [ "$status" = 2 ]; then echo "ok   bad-flag"; else echo "FAIL bad-flag: status $status"; failures=$((failures + 1)); fi

version=$("$tui" --version 2>&1 </dev/null); status=$?
if [ "$status" = 0 ] && [[ "$version" =~ ^talvex-tui\ [0-9]+\.[0-9]+\.[0-9]+\ \(.+\)$ ]]; then
  echo "ok   version"
else
  echo "FAIL version: $status '$version'"; failures=$((failures + 1))
fi

help=$("$tui" --help 2>&1 </dev/null); status=$?
if [ "$status" = 0 ] && grep -q "Marvane TUI" <<<"$help" && grep -q -- "--debug-log" <<<"$help"; then
  echo "ok   help"
else
  echo "FAIL help: $status"; failures=$((failures + 1))
fi

exit $((failures > 0))

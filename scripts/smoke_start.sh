#!/usr/bin/env bash
# Starts the sanitized player offscreen against the demo provider, each time with a fresh
# HOME and XDG directories, lets it run for a while after its first frame and fails on a
# crash, a non-zero exit or any sanitizer report (from the player or the provider).
#
#   scripts/smoke_start.sh [build-dir] [--starts N] [--seconds S]   (defaults: build-test, 1, 10)
#   OMBRIX_SMOKE_SHOW=1 prints the output of every start, not only of a failed one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=build-test
starts=1
seconds=10
while [ $# -gt 0 ]; do
  case "$1" in
    --starts) starts=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
player="$build/bin/ombrix_player"
provider="$build/bin/demo_provider"
for program in "$player" "$provider"; do
  [ -x "$program" ] || { echo "smoke: $program is missing (build first)" >&2; exit 1; }
done

work=$(mktemp -d "$root/$build/smoke.XXXXXX")
provider_pid=""
cleanup() {
  if [ -n "$provider_pid" ]; then kill "$provider_pid" 2>/dev/null || true; wait "$provider_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export QT_QPA_PLATFORM=offscreen
# LeakSanitizer is on here: the player must free what it allocates by the time it exits
# (third-party caches are suppressed in lsan.supp). The test suite runs without it, since its
# tests drop awaits that never complete by design (a navigator destroyed with routes on it).
export ASAN_OPTIONS="${OMBRIX_SMOKE_ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=0}"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
report='ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|SUMMARY: [A-Za-z]*Sanitizer'

# The provider on a port of its own choosing; it names the port on its first line.
"$provider" --port 0 2>"$work/provider.log" &
provider_pid=$!
port=""
while [ -z "$port" ]; do
  kill -0 "$provider_pid" 2>/dev/null || { echo "smoke: the demo provider did not start" >&2; cat "$work/provider.log" >&2; exit 1; }
  port=$(sed -n 's/^\[Demo\] listening on http:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/provider.log")
  [ -n "$port" ] || sleep 0.2
done
export OMBRIX_API_BASE="http://127.0.0.1:${port}/functions/v1"
export OMBRIX_API_KEY="demo-key"
export OMBRIX_WEB_BASE="http://127.0.0.1:${port}"
# The demo reseller's logo and splash are served over plain http on loopback.
export OMBRIX_ALLOW_LOOPBACK_HTTP=1

failed=0
for run in $(seq 1 "$starts"); do
  home="$work/home-$run"
  mkdir -p "$home"
  for d in config data cache state runtime; do mkdir -p -m 0700 "$home/.xdg-$d"; done
  log="$work/player-$run.log"
  rc=0
  HOME="$home" XDG_CONFIG_HOME="$home/.xdg-config" XDG_DATA_HOME="$home/.xdg-data" \
    XDG_CACHE_HOME="$home/.xdg-cache" XDG_STATE_HOME="$home/.xdg-state" XDG_RUNTIME_DIR="$home/.xdg-runtime" \
    "$player" --quit-after-ms $((seconds * 1000)) >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ] || grep -Eq "$report" "$log"; then
    echo "smoke: start $run of $starts failed (exit $rc):" >&2
    cat "$log" >&2
    failed=$((failed + 1))
  else
    echo "smoke: start $run of $starts ran ${seconds} s after its first frame and exited cleanly"
  fi
  [ -n "${OMBRIX_SMOKE_SHOW:-}" ] && cat "$log"
  rm -rf "$home"
done

kill "$provider_pid" 2>/dev/null || true
wait "$provider_pid" 2>/dev/null || true
provider_pid=""
if grep -Eq "$report" "$work/provider.log"; then
  echo "smoke: the demo provider reported:" >&2
  cat "$work/provider.log" >&2
  failed=$((failed + 1))
fi
[ "$failed" -eq 0 ] || { echo "smoke: $failed failure(s)" >&2; exit 1; }
echo "smoke: $starts start(s) clean"

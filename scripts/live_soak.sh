#!/usr/bin/env bash
# The live channel with sound for ten minutes (the tests play it for one): the looping test
# channel through the real libmpv engine to a private sound server's null sink; fails when the
# picture leaves the sound by 0.1 s or more, the position stands, or the memory grows once the
# buffers are full. Too long for CI; run it by hand after a change to the player.
#
#   scripts/live_soak.sh [build-dir] [seconds]   (default: build-test, 600)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-test}"
seconds="${2:-600}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "seconds: a whole number" >&2; exit 2; }
program="$build/tests/tests_player"
[[ -x "$program" ]] || { echo "$program is missing: build the tests first" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=0:detect_stack_use_after_return=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
OMBRIX_LIVE_SOUND_SECONDS="$seconds" exec "$program" \
  --gtest_filter='MpvEngineTest.ALiveChannelPlaysWithItsSoundInStepAndItsMemoryFlat'

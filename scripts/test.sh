#!/usr/bin/env bash
# Installs what is needed, builds everything from scratch into build-test/ with
# AddressSanitizer and UndefinedBehaviorSanitizer, runs every test under them, then starts the
# sanitized player against the demo provider and fails on any report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
# Temporaries that GCC 12 destroys twice inside co_await expressions (seconds; before the build).
python3 scripts/check_coawait_temporaries.py app host tools/demo_provider tests bench
# Includes across the layers: services know no UI, the platform nothing of ours above it.
python3 scripts/check_layers.py app
JOBS=${OMBRIX_JOBS:-$(nproc)}
# A clean build in CI gains nothing from a compiler cache.
export CCACHE_DISABLE=1
# One sanitized build serves every test; a warning in our code fails it. Unoptimised code
# compiles about twice as fast under the sanitizers and the suite's run time is dominated by
# process starts, not by the code itself.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -g1" \
  -DOMBRIX_SANITIZE=ON -DOMBRIX_BUILD_BENCH=ON -DOMBRIX_WERROR=ON
cmake --build build-test -j "$JOBS"
# The release configuration's warnings are checked by scripts/release_check.sh before landing.

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=0:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# One sound server for the whole run, private to it (its own folder and socket): the players of
# the tests, journeys and smoke starts play with sound, as people do. Stopped by its PID at the end.
ROOT="$(pwd)"
SOUND_DIR="$(mktemp -d /tmp/ombrix-sound.XXXXXX)"
trap 'bash "$ROOT/scripts/sound_server.sh" stop "$SOUND_DIR"' EXIT
PULSE_SERVER="$(bash scripts/sound_server.sh start "$SOUND_DIR" $$)"
export PULSE_SERVER
cd build-test
ctest --output-on-failure -j "$JOBS" --timeout 600 | tee ctest.log
cd ..
# The player itself: offscreen, fresh HOME and XDG directories, demo provider, about 10 s.
bash scripts/smoke_start.sh build-test --seconds 10 | tee build-test/smoke.log
# Quit at its first frame, while the start-up still runs: every waiting step must end in the
# exit drain (LeakSanitizer finds a frame left behind).
bash scripts/smoke_start.sh build-test --seconds 0 --starts 3 | tee -a build-test/smoke.log
# The Win32 pieces of the host, cross-compiled and run under Wine.
bash scripts/test_win32.sh | tee build-test/win32.log

# One closing line over all runs (each has already failed the script if it failed); each round
# of player starts counts as one program.
ctest_passed=$(grep -c 'Passed ' build-test/ctest.log || true)
ctest_skipped=$(grep -c 'Skipped ' build-test/ctest.log || true)
smoke_passed=$(grep -c 'start(s) clean$' build-test/smoke.log || true)
win32_passed=$(sed -n 's/^\([0-9]*\) passed, [0-9]* failed, [0-9]* skipped$/\1/p' build-test/win32.log | tail -1)
win32_skipped=$(sed -n 's/^[0-9]* passed, [0-9]* failed, \([0-9]*\) skipped$/\1/p' build-test/win32.log | tail -1)
echo "all: $(( ${ctest_passed:-0} + ${smoke_passed:-0} + ${win32_passed:-0} )) test programs passed, 0 failed, $(( ${ctest_skipped:-0} + ${win32_skipped:-0} )) skipped"

#!/usr/bin/env bash
# Installs what is needed, builds everything from scratch into build-test/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
JOBS=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_BUILD_BENCH=ON
cmake --build build-test -j "$JOBS"
export QT_QPA_PLATFORM=offscreen
cd build-test
ctest --output-on-failure -j "$JOBS" --timeout 300 | tee ctest.log
cd ..
# The Win32 pieces of the host, cross-compiled and run under Wine.
bash scripts/test_win32.sh | tee build-test/win32.log

# One closing line over both runs (each has already failed the script if it failed).
ctest_passed=$(grep -c 'Passed ' build-test/ctest.log || true)
ctest_skipped=$(grep -c 'Skipped ' build-test/ctest.log || true)
win32_passed=$(sed -n 's/^\([0-9]*\) passed, [0-9]* failed$/\1/p' build-test/win32.log | tail -1)
echo "all: $(( ${ctest_passed:-0} + ${win32_passed:-0} )) passed, 0 failed, ${ctest_skipped:-0} skipped"

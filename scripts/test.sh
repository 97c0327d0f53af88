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
ctest --output-on-failure -j "$JOBS" --timeout 300
cd ..
# The Win32 pieces of the host, cross-compiled and run under Wine.
bash scripts/test_win32.sh

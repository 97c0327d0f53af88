#!/usr/bin/env bash
# Cross-compiles the host's Win32 pieces and their tests with MinGW-w64 into build-win32/
# and runs them under Wine in a private, throw-away prefix (no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build-win32
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

for tool in x86_64-w64-mingw32-g++-posix "$WINE" "$WINESERVER"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "test_win32: $tool is missing (run scripts/install_deps.sh)" >&2
    exit 1
  fi
done

cmake -S host/win32/tests -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake"
cmake --build "$BUILD" -j "$(nproc)"

export WINEPREFIX=$BUILD/wineprefix
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko prompts, no display: everything tested here is headless.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

stop_wine() { timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

# A fresh prefix each run, so the registry holds only what Wine and these tests wrote.
rm -rf "$WINEPREFIX"
timeout 180 "$WINE" wineboot --init >/dev/null 2>&1 || true
timeout 60 "$WINESERVER" -w || true

cd "$BUILD"
# The arguments are checked by the test of the process's own command line.
timeout 120 "$WINE" ./win32_tests.exe alpha "b c"

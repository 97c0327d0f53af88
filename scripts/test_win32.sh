#!/usr/bin/env bash
# Cross-compiles the host's Win32 pieces and their tests with MinGW-w64 into build-win32/
# and runs them under Wine in a private, throw-away prefix. Wine's window driver gets a
# virtual X display (Xvfb), so the window tests run; then no test may be skipped. Without
# Xvfb they are reported as skipped, never as passed.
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

XVFB_PID=""
stop_wine() {
  timeout 30 "$WINESERVER" -k >/dev/null 2>&1 || true
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
}
trap stop_wine EXIT

# A private X display for Wine's window driver: the first free number from 91 on.
if command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 91 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    # -noreset: a reset when one Wine process leaves would drop the next one mid-connect.
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
      export DISPLAY=":$n"
      # With a display every case must run: a skip is a failure.
      export OMBRIX_CHECK_NO_SKIPS=1
      break
    fi
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  done
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "test_win32: no X display for Wine (install xvfb): window tests are skipped" >&2
fi

# A fresh prefix each run, so the registry holds only what Wine and these tests wrote.
rm -rf "$WINEPREFIX"
timeout 180 "$WINE" wineboot --init >/dev/null 2>&1 || true
timeout 60 "$WINESERVER" -w || true

cd "$BUILD"
# The arguments are checked by the test of the process's own command line.
timeout 120 "$WINE" ./win32_tests.exe alpha "b c"

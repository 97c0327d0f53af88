#!/usr/bin/env bash
# Installs what is needed, builds the player, starts the demo provider on 127.0.0.1 and
# runs the player against it. Without a display it starts a virtual one (Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"

DEMO_PORT=${OMBRIX_DEMO_PORT:-8765}
DEMO_PID=""
cleanup() { [ -n "$DEMO_PID" ] && kill "$DEMO_PID" 2>/dev/null || true; }
trap cleanup EXIT
if [ -x build/bin/demo_provider ]; then
  [ -f scripts/make_test_media.sh ] && bash scripts/make_test_media.sh build/demo_media >/dev/null
  build/bin/demo_provider --port "$DEMO_PORT" --media "$(pwd)/build/demo_media" &
  DEMO_PID=$!
  export OMBRIX_API_BASE="http://127.0.0.1:${DEMO_PORT}/functions/v1"
  export OMBRIX_API_KEY="demo-key"
  export OMBRIX_WEB_BASE="http://127.0.0.1:${DEMO_PORT}"
  # The demo serves the seller's logo and splash over loopback http.
  export OMBRIX_ALLOW_LOOPBACK_HTTP=1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  # A machine without a display has often no sound of its own either: a private sound server
  # with a null sink then, so the player plays on the audio clock as it does for people.
  if [ -z "${PULSE_SERVER:-}" ] && ! { [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/pulse/native" ]; } \
     && ! { [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/pipewire-0" ]; }; then
    SOUND_DIR="$(mktemp -d /tmp/ombrix-sound.XXXXXX)"
    trap 'cleanup; bash scripts/sound_server.sh stop "$SOUND_DIR"' EXIT
    if PULSE_SERVER="$(bash scripts/sound_server.sh start "$SOUND_DIR" $$)"; then
      export PULSE_SERVER
    else
      echo "run.sh: no sound server; the player plays without sound" >&2
    fi
  fi
  xvfb-run -a -s "-screen 0 1280x820x24" build/bin/ombrix_player "$@"
else
  build/bin/ombrix_player "$@"
fi

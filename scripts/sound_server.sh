#!/usr/bin/env bash
# A private sound server for tests, journeys, benchmarks and the player under a virtual display:
# PulseAudio with one null sink, which keeps real time and reports its latency as a sound card
# does, so libmpv plays on the audio clock as on a person's machine.
#
#   sound_server.sh start DIR [OWNER_PID]   starts it in DIR (its socket is DIR/native), prints
#                                           the PULSE_SERVER value and returns once it answers
#   sound_server.sh stop DIR                stops the server started in DIR (by its PID)
#
# Everything lives in DIR (created, mode 700), so runs side by side never meet. The server never
# exits by itself while in use; when OWNER_PID is given (default: the caller) a watcher stops it
# once that process is gone, so a run that was killed leaves nothing behind. A server that does
# not answer within 10 s is stopped and the start fails: nothing ever waits on it for longer.
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
[[ -n "$dir" && ( "$cmd" == start || "$cmd" == stop ) ]] || {
  echo "usage: sound_server.sh start DIR [OWNER_PID] | stop DIR" >&2
  exit 2
}

# Running, not a zombie left for a parent that never reaps.
alive() {
  local state
  state="$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" || return 1
  [[ -n "$state" && "$state" != Z ]]
}

stop_pid() {
  local pid="$1"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

if [[ "$cmd" == stop ]]; then
  [[ -f "$dir/pid" ]] && stop_pid "$(cat "$dir/pid")"
  [[ -f "$dir/watcher.pid" ]] && kill "$(cat "$dir/watcher.pid")" 2>/dev/null || true
  rm -rf "$dir"
  exit 0
fi

owner="${3:-$PPID}"
command -v pulseaudio >/dev/null || { echo "sound_server: pulseaudio is not installed (scripts/install_deps.sh installs it)" >&2; exit 1; }
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
chmod 700 "$dir"
[[ -f "$dir/pid" ]] && stop_pid "$(cat "$dir/pid")"
rm -f "$dir/native" "$dir/pid" "$dir/watcher.pid"
server="unix:$dir/native"

# Its own home and runtime folder (cookie, state), no session bus and no X display to look
# for one on; as root PulseAudio warns but runs as a user daemon.
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir" \
  XDG_STATE_HOME="$dir" PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-session-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-system-bus" \
  setsid pulseaudio --system=false -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --disallow-module-loading --use-pid-file=false --log-target=stderr --log-level=error \
  -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
  -L "module-null-sink sink_name=null sink_properties=device.description=Null rate=48000" \
  </dev/null >"$dir/server.log" 2>&1 &
pid=$!
echo "$pid" >"$dir/pid"

for _ in $(seq 100); do
  if PULSE_SERVER="$server" timeout 5 pactl info >/dev/null 2>&1; then
    # The watcher: stops the server once its owner is gone.
    (
      trap '' HUP
      while alive "$owner" && alive "$pid"; do sleep 2; done
      kill "$pid" 2>/dev/null || true
    ) </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/watcher.pid"
    echo "$server"
    exit 0
  fi
  alive "$pid" || break
  sleep 0.1
done
echo "sound_server: PulseAudio did not answer in $dir; its log:" >&2
cat "$dir/server.log" >&2 || true
stop_pid "$pid"
exit 1

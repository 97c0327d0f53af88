#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, test and run the player.
# Idempotent: packages already present are left alone.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build ccache pkg-config git python3
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-tools-dev-tools libqt6opengl6-dev libgl-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtqml-workerscript qml6-module-qtquick-templates
  qt6-qpa-plugins
  qcoro-qt6-dev
  libmpv-dev
  mpv  # bench_video's reference: mpv's own window on the same stream
  pulseaudio pulseaudio-utils  # a sound server with a null sink: tests and journeys play with sound
  libcurl4-openssl-dev libssl-dev
  libsqlite3-dev sqlite3
  zlib1g-dev
  libsimdjson-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev libbrotli-dev
  ffmpeg
  dvdauthor  # spumux: the picture (DVD) subtitles of the test media
  xvfb xauth xdotool x11-utils imagemagick libgl1-mesa-dri libglx-mesa0
  g++-mingw-w64-x86-64-posix wine64
  fonts-dejavu-core fonts-noto-core fonts-inter fonts-noto-color-emoji
  fonts-material-design-icons-iconfont
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install_deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Renders the application icon from ombrix_player.svg (the one source) into the sizes the
# platforms want: png/<n>.png for Linux (hicolor sizes, also the window icon) and
# ombrix_player.ico for Windows (icon resource 101). The results are checked in, so builds
# need none of these tools: run this after changing the SVG.
#   needs: rsvg-convert (librsvg2-bin), icotool (icoutils)
set -euo pipefail
cd "$(dirname "$0")"
for tool in rsvg-convert icotool; do
  command -v "$tool" >/dev/null || { echo "render.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p png
for n in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$n" -h "$n" ombrix_player.svg -o "png/$n.png"
done
# The small sizes as plain images; 256 stored as PNG inside the .ico, as Windows expects.
icotool -c -o ombrix_player.ico png/16.png png/24.png png/32.png png/48.png png/64.png png/128.png -r png/256.png

#!/usr/bin/env bash
# Makes small test media with ffmpeg: about 3 s of a test picture (H.264) with two audio
# tracks (AAC, "eng" 440 Hz and "deu" 660 Hz) and, where the container can carry text
# subtitles, one English subtitle track.
#
#   test_media.ts   MPEG-TS, video + two audio tracks. No subtitle track: ffmpeg can only
#                   put bitmap (DVB) subtitles into MPEG-TS and cannot make them from text.
#   test_media.mp4  MP4, video + two audio tracks + subtitles (mov_text).
#   test_media.mkv  Matroska, video + two audio tracks + subtitles (SubRip).
#   test_media.srt  the subtitle text itself.
#
# Usage: scripts/make_test_media.sh [output-dir]   (default: build/test_media)
# Files that already exist are kept, so running it again is cheap.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/test_media}"
mkdir -p "$out"

command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (scripts/install_deps.sh installs it)" >&2; exit 1; }

srt="$out/test_media.srt"
if [[ ! -s "$srt" ]]; then
  cat >"$srt.tmp" <<'EOF'
1
00:00:00,200 --> 00:00:01,400
First subtitle

2
00:00:01,600 --> 00:00:02,800
Second subtitle
EOF
  mv -f "$srt.tmp" "$srt"
fi

# make <file> <format> <subtitle codec or "none">
make() {
  local file="$out/$1" format="$2" subcodec="$3"
  if [[ -s "$file" ]]; then
    echo "kept $file"
    return
  fi
  local tmp="$file.part"
  local inputs=(-f lavfi -i "testsrc=size=320x180:rate=25:duration=3"
                -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=3"
                -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=3")
  local maps=(-map 0:v -map 1:a -map 2:a)
  local subs=()
  if [[ "$subcodec" != none ]]; then
    inputs+=(-i "$srt")
    maps+=(-map 3:s)
    subs=(-c:s "$subcodec" -metadata:s:s:0 language=eng)
  fi
  local extra=()
  [[ "$format" == mp4 ]] && extra=(-movflags +faststart)
  ffmpeg -hide_banner -loglevel error -nostdin -y "${inputs[@]}" "${maps[@]}" \
    -c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p -g 25 \
    -c:a aac -b:a 64k -ac 2 \
    -metadata:s:a:0 language=eng -metadata:s:a:0 title=English \
    -metadata:s:a:1 language=deu -metadata:s:a:1 title=Deutsch \
    "${subs[@]}" "${extra[@]}" -f "$format" "$tmp"
  mv -f "$tmp" "$file"
  echo "made $file"
}

make test_media.ts mpegts none
make test_media.mp4 mp4 mov_text
make test_media.mkv matroska subrip

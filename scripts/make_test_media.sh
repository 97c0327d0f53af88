#!/usr/bin/env bash
# Makes small test media with ffmpeg: a test picture (H.264) with two audio tracks (AAC, "eng"
# 440 Hz and "deu" 660 Hz) and, where the container can carry text subtitles, one English
# subtitle track.
#
#   test_media.ts   MPEG-TS, video + two audio tracks. No subtitle track: ffmpeg can only
#                   put bitmap (DVB) subtitles into MPEG-TS and cannot make them from text.
#   test_media.mp4  MP4, video + two audio tracks + subtitles (mov_text).
#   test_media.mkv  Matroska, video + two audio tracks + subtitles (SubRip).
#   test_media.srt  the subtitle text itself.
#   test_media_picsub.mkv  Matroska, a black picture with subtitles drawn as pictures at the
#                   times of test_media.srt (a white bar in the lower part of the frame): DVD
#                   (dvd_subtitle, "eng", made by spumux of Debian's dvdauthor), DVB
#                   (dvb_subtitle, "fra", converted by ffmpeg) and the text itself (SubRip,
#                   "deu"). Left out with a note when spumux or ImageMagick is missing.
#   test_media_film.mkv  Matroska, a film as a disc gives it: the test picture, the two audio
#                   tracks, and the DVD subtitle ("eng", the default track) beside the text
#                   one (SubRip, "deu"). Made and left out together with test_media_picsub.mkv.
#   hls_live/       12 s cut into six 2 s MPEG-TS segments (live_000.ts ...), for a live
#                   channel that loops them (a sliding-window HLS playlist or an endless
#                   MPEG-TS stream).
#   hls_movie/      a 30 s HLS movie: movie.m3u8 (VOD, relative segment names) and its 3 s
#                   segments movie_000.ts ...
#
# Usage: scripts/make_test_media.sh [output-dir]   (default: build/test_media)
# OMBRIX_TEST_MEDIA_SECONDS sets the length of the three single files (default 3).
#
# Safe to run several times at once on the same directory (test programs run in parallel):
# one run works at a time (flock), everything is written under a name of its own and moved
# into place in one step, and a file or folder that is kept must be whole (ffprobe reads it
# at the expected length; a folder carries its "complete" stamp). Anything else is made again.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/test_media}"
seconds="${OMBRIX_TEST_MEDIA_SECONDS:-3}"
[[ "$seconds" =~ ^[0-9]+$ ]] && (( seconds > 0 && seconds <= 600 )) || { echo "bad OMBRIX_TEST_MEDIA_SECONDS" >&2; exit 2; }
mkdir -p "$out"

command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (scripts/install_deps.sh installs it)" >&2; exit 1; }

exec 9>"$out/.make_test_media.lock"
flock 9

# Leftovers of runs that were killed half-way.
rm -rf "$out"/*.part.* "$out"/.tmp.* 2>/dev/null || true

# whole <file> <seconds>: the file reads as media of about that length.
whole() {
  local file="$1" want="$2" got
  [[ -s "$file" ]] || return 1
  command -v ffprobe >/dev/null || return 0
  got="$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$file" 2>/dev/null)" || return 1
  [[ "$got" =~ ^[0-9.]+$ ]] || return 1
  awk -v g="$got" -v w="$want" 'BEGIN { exit !(g >= w - 0.5 && g <= w + 1.0) }'
}

srt="$out/test_media.srt"
if [[ ! -s "$srt" ]]; then
  cat >"$srt.tmp.$$" <<'EOF'
1
00:00:00,200 --> 00:00:01,400
First subtitle

2
00:00:01,600 --> 00:00:02,800
Second subtitle
EOF
  mv -f "$srt.tmp.$$" "$srt"
fi

# The picture and the two tones, <seconds> long.
sources() {
  local s="$1"
  printf '%s\n' -f lavfi -i "testsrc=size=320x180:rate=25:duration=$s" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$s" \
    -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=$s"
}
codecs=(-c:v libx264 -preset ultrafast -tune zerolatency -pix_fmt yuv420p -g 25
        -c:a aac -b:a 64k -ac 2
        -metadata:s:a:0 language=eng -metadata:s:a:0 title=English
        -metadata:s:a:1 language=deu -metadata:s:a:1 title=Deutsch)

# make <file> <format> <subtitle codec or "none">
make() {
  local file="$out/$1" format="$2" subcodec="$3"
  if whole "$file" "$seconds"; then
    echo "kept $file"
    return
  fi
  local tmp="$out/$1.part.$$"
  local inputs
  mapfile -t inputs < <(sources "$seconds")
  local maps=(-map 0:v -map 1:a -map 2:a)
  local subs=()
  if [[ "$subcodec" != none ]]; then
    inputs+=(-i "$srt")
    maps+=(-map 3:s)
    subs=(-c:s "$subcodec" -metadata:s:s:0 language=eng)
  fi
  local extra=()
  [[ "$format" == mp4 ]] && extra=(-movflags +faststart)
  ffmpeg -hide_banner -loglevel error -nostdin -y "${inputs[@]}" "${maps[@]}" "${codecs[@]}" \
    "${subs[@]}" "${extra[@]}" -f "$format" "$tmp"
  mv -f "$tmp" "$file"
  echo "made $file"
}

# make_dir <name> <seconds> <ffmpeg output arguments ...>: the folder is built under a
# temporary name, stamped, and renamed into place.
make_dir() {
  local name="$1" s="$2"
  shift 2
  local dir="$out/$name"
  if [[ -f "$dir/complete" ]]; then
    echo "kept $dir"
    return
  fi
  local tmp="$out/.tmp.$name.$$"
  rm -rf "$tmp"
  mkdir -p "$tmp"
  local inputs
  mapfile -t inputs < <(sources "$s")
  (cd "$tmp" && ffmpeg -hide_banner -loglevel error -nostdin -y "${inputs[@]}" -map 0:v -map 1:a -map 2:a \
    "${codecs[@]}" "$@")
  touch "$tmp/complete"
  rm -rf "$dir"
  mv -T "$tmp" "$dir"
  echo "made $dir"
}

# make_picsub <file> <film>: see the head of this script.
make_picsub() {
  local file="$out/$1" film="$out/$2"
  if whole "$file" "$seconds" && whole "$film" "$seconds"; then
    echo "kept $file"
    echo "kept $film"
    return
  fi
  if ! command -v spumux >/dev/null || ! command -v convert >/dev/null; then
    echo "spumux or convert missing (scripts/install_deps.sh installs them): $1 and $2 left out" >&2
    return
  fi
  local tmp="$out/.tmp.picsub.$$"
  rm -rf "$tmp"
  mkdir -p "$tmp"
  # A DVD subpicture covers the DVD frame; all but the bar is transparent.
  convert -size 720x576 xc:none -fill white -draw "rectangle 200,440 520,500" -type Palette PNG8:"$tmp/bar.png"
  local spu="" start end
  while IFS= read -r line; do
    if [[ "$line" =~ ^([0-9:]+),([0-9]+)\ --\>\ ([0-9:]+),([0-9]+) ]]; then
      start="${BASH_REMATCH[1]}.${BASH_REMATCH[2]:0:2}"
      end="${BASH_REMATCH[3]}.${BASH_REMATCH[4]:0:2}"
      spu+="<spu start=\"$start\" end=\"$end\" image=\"bar.png\"/>"
    fi
  done <"$srt"
  printf '<subpictures><stream>%s</stream></subpictures>\n' "$spu" >"$tmp/spu.xml"
  (cd "$tmp" &&
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "color=black:s=720x576:r=25:d=$seconds" \
      -c:v mpeg2video -f dvd video.mpg &&
    spumux -s0 spu.xml <video.mpg >subs.mpg 2>/dev/null)
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "color=black:s=320x180:r=25:d=$seconds" \
    -i "$tmp/subs.mpg" -i "$srt" -map 0:v -map 1:s -map 1:s -map 2:s \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 \
    -c:s:0 copy -c:s:1 dvbsub -c:s:2 subrip \
    -metadata:s:s:0 language=eng -metadata:s:s:1 language=fra -metadata:s:s:2 language=deu \
    -f matroska "$tmp/out.mkv"
  local inputs
  mapfile -t inputs < <(sources "$seconds")
  ffmpeg -hide_banner -loglevel error -nostdin -y "${inputs[@]}" -i "$tmp/subs.mpg" -i "$srt" \
    -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s "${codecs[@]}" -c:s:0 copy -c:s:1 subrip \
    -metadata:s:s:0 language=eng -metadata:s:s:1 language=deu \
    -disposition:v:0 default -disposition:a:0 default -disposition:a:1 0 -disposition:s:0 default -disposition:s:1 0 \
    -f matroska "$tmp/film.mkv"
  mv -f "$tmp/out.mkv" "$file"
  mv -f "$tmp/film.mkv" "$film"
  rm -rf "$tmp"
  echo "made $file"
  echo "made $film"
}

make test_media.ts mpegts none
make test_media.mp4 mp4 mov_text
make test_media.mkv matroska subrip
make_picsub test_media_picsub.mkv test_media_film.mkv
make_dir hls_live 12 -f segment -segment_time 2 -segment_format mpegts -reset_timestamps 0 live_%03d.ts
make_dir hls_movie 30 -f hls -hls_time 3 -hls_playlist_type vod -hls_segment_filename movie_%03d.ts movie.m3u8

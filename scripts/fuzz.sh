#!/usr/bin/env bash
# Builds the libFuzzer programs with clang (ASan+UBSan) into build-fuzz/ and runs each over a
# scratch copy of its seed corpus (tests/fuzz/corpus/<target>) for a while; a crash, a sanitizer
# report or a broken invariant stops with the input saved in build-fuzz/fuzz-out/.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]     (default 60 s, every target)
#
# OMBRIX_FUZZ_SKIP_BUILD=1 runs programs built before, so that several fuzzers can run at once
# (e.g. each pinned to a core: taskset -c 5 scripts/fuzz.sh 3600 m3u_playlist).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
JOBS=${OMBRIX_JOBS:-3}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=($(ls tests/fuzz/corpus))
fi
if [ "${OMBRIX_FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  command -v clang++ >/dev/null || { echo "fuzz: clang is missing (apt-get install clang)" >&2; exit 1; }
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DOMBRIX_SANITIZE=ON -DOMBRIX_FUZZ=ON -DOMBRIX_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$JOBS" --target $(printf 'fuzz_%s ' "${targets[@]}")
fi
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p build-fuzz/fuzz-out
for t in "${targets[@]}"; do
  work=build-fuzz/fuzz-out/$t
  rm -rf "$work"; mkdir -p "$work/corpus"
  cp tests/fuzz/corpus/"$t"/* "$work/corpus/" 2>/dev/null || true  # a target may start from nothing
  echo "fuzz: $t for ${seconds} s"
  build-fuzz/bin/fuzz_"$t" "$work/corpus" -max_total_time="$seconds" -max_len=65536 \
    -artifact_prefix="$work/" -print_final_stats=1 2>"$work/log" || { tail -40 "$work/log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/log" | tail -2 || true
done
echo "fuzz: ${#targets[@]} target(s) clean"

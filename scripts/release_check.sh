#!/usr/bin/env bash
# Compiles everything once in the release configuration, before landing: some warnings
# (maybe-uninitialized) need the optimiser, and the sanitizers at -O1 and above add false ones of
# their own, so the sanitized build of scripts/test.sh cannot show them. Everything that build
# has (player, tests, benchmarks, demo provider) is compiled; nothing runs from this tree, so
# nothing is linked (linking its programs took a quarter of it), and its optimisation comes
# without debug information, which no warning needs (a third of each file's compile). Any
# warning fails it. It is kept out of CI's run: on two cores it doubled the build time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
JOBS=${OMBRIX_JOBS:-$(nproc)}
cmake -S . -B build-release-check -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DOMBRIX_BUILD_TESTS=ON -DOMBRIX_BUILD_BENCH=ON -DOMBRIX_WERROR=ON
mapfile -t release_objects < <(ninja -C build-release-check -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p')
ninja -C build-release-check -j "$JOBS" "${release_objects[@]}"
echo "release check: ${#release_objects[@]} objects compiled without a warning"

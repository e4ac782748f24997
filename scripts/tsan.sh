#!/usr/bin/env bash
# Builds the tests of the threaded layers with ThreadSanitizer (clang, which also proves the
# lock annotations: -Wthread-safety is an error there) in build-tsan/, and runs them.
#
#   scripts/tsan.sh [FOLDER...]
#
# FOLDER is a folder of tests/; without one: core, host, batch, workers and clients. Only
# their test programs are built (and halvex-hostsim, which the host and workers tests start).
# A race or a lock-order inversion fails the test that met it. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

folders=("$@")
if [ ${#folders[@]} -eq 0 ]; then folders=(core host batch workers clients); fi

scripts/install-deps.sh

build="$root/build-tsan"
cmake --preset tsan >/dev/null
targets=()
for folder in "${folders[@]}"; do targets+=("halvex_${folder}_tests"); done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

labels="^($(IFS='|'; echo "${folders[*]}"))\$"
# halt_on_error: the first report ends the process, so the test fails where the race is.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
ctest --test-dir "$build" -L "$labels" --output-on-failure -j"$(nproc)" --timeout 600

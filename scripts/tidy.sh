#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy (bug-prone, concurrency and performance)
# over the sources of src/, or over the files given, with the compile commands of the tsan
# build (a clang configuration: clang-tidy reads clang's flags). Exits non-zero on a finding.
#
#   scripts/tidy.sh [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/install-deps.sh

build="$root/build-tsan"
cmake --preset tsan >/dev/null

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(find "$root/src" -name '*.cpp' | sort)
fi
run-clang-tidy -p "$build" -j"$(nproc)" -quiet "${files[@]}"

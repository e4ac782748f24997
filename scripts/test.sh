#!/usr/bin/env bash
# Sets up what is missing, builds the test configuration (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs every test, then the tests of the threaded layers
# under ThreadSanitizer, then clang-tidy over every source, then every fuzz target for 20 s.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The packages (an optimised build of their own, kept between runs) for the package tests,
# which also run lintian on them.
packages="$(scripts/package.sh | tail -n 2)"
HALVEX_PACKAGE_FILE="$(echo "$packages" | head -n 1)"
HALVEX_TOOLS_PACKAGE_FILE="$(echo "$packages" | tail -n 1)"
export HALVEX_PACKAGE_FILE HALVEX_TOOLS_PACKAGE_FILE

build=build-test
cmake --preset test >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600

# The core, host, batch, workers and clients tests again in a clang build with
# ThreadSanitizer, which also proves the lock annotations.
scripts/tsan.sh

# The bug-prone, concurrency and performance checks of .clang-tidy over all of src/, with
# the tsan build's compile commands; any finding fails the run.
scripts/tidy.sh

# Every fuzz target for a short bounded time, so a crash that reaches main is caught.
scripts/fuzz.sh all 20

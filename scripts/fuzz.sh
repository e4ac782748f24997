#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/) and runs them.
#
#   scripts/fuzz.sh [TARGET|all] [SECONDS]
#
# TARGET is a file name of fuzz/ without .cpp (client_frame, ...); without one (or with
# "all") every target runs, each for SECONDS (default 20). A run starts from the seeds in
# fuzz/corpus/<target>/ and what earlier runs found (build-fuzz/corpus/<target>/). Prints
# the executions of each target; exits non-zero when one crashed, with the input that
# did it kept in build-fuzz/crashes/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

wanted="${1:-all}"
seconds="${2:-20}"

scripts/install-deps.sh

build="$root/build-fuzz"
cmake --preset fuzz >/dev/null
cmake --build "$build" -j2 --target halvex_fuzz

targets=()
if [ "$wanted" = all ]; then
  for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
else
  [ -f "fuzz/$wanted.cpp" ] || { echo "no fuzz target '$wanted'" >&2; exit 2; }
  targets=("$wanted")
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes" "fuzz/corpus/$target"
  report="$build/$target.log"
  # The target's working directory goes here, so a crash leaves nothing behind elsewhere.
  scratch="$build/tmp/$target"
  mkdir -p "$scratch"
  status=0
  TMPDIR="$scratch" "$build/fuzz/fuzz_$target" "$corpus" "$root/fuzz/corpus/$target" -max_total_time="$seconds" -timeout=10 \
      -artifact_prefix="$crashes/" -print_final_stats=1 >"$report" 2>&1 || status=$?
  rm -rf "$scratch"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$report" | tail -n 1)"
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "fuzz $target: CRASH after ${runs:-?} executions (log $report, input in $crashes/)"
    grep -m 20 -E 'ERROR|SUMMARY|#[0-9]+ 0x' "$report" || true
  else
    echo "fuzz $target: ${runs:-?} executions in ${seconds} s, no crash"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that crashed: ${failed[*]}" >&2
  exit 1
fi

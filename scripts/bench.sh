#!/usr/bin/env bash
# Builds the benchmarks optimised (no sanitizers) and runs every one, printing its figures.
# Pass a benchmark name (e.g. LogWriterBench) to run only that one.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null

for bench in build-bench/bench/*Bench build-bench/bench/*Run; do
  name=$(basename "$bench")
  if [ $# -gt 0 ] && [ "$1" != "$name" ]; then continue; fi
  echo "== $name"
  "$bench" --benchmark_counters_tabular=true
done

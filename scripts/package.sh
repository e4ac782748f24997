#!/usr/bin/env bash
# Builds the Debian package halvex_<version>_amd64.deb from an optimised build (without
# tests and benchmarks) in build-package/, and prints its path. A second run rebuilds only
# what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build-package
cmake --preset package >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
realpath "$build"/halvex_*_amd64.deb

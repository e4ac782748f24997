#!/usr/bin/env bash
# Builds the Debian packages halvex_<version>_amd64.deb (the server) and
# halvex-tools_<version>_amd64.deb (halvex-pos, halvex-hostsim) from an optimised build
# (without tests and benchmarks) in build-package/, and prints their paths, the server's
# first. A second run rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build-package
cmake --preset package >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/halvex*_amd64.deb
(cd "$build" && cpack -G DEB >/dev/null)
realpath "$build"/halvex_*_amd64.deb "$build"/halvex-tools_*_amd64.deb

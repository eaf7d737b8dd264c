#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds serve_sample if needed and serves the sample photograph for the download button.
# Usage: scripts/serve-sample.sh [port]   (build folder: $BUILD_DIR, default build/)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
port=${1:-8080}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja
fi
cmake --build "$build" -j2 --target serve_sample

echo "Start the program with:"
echo "  CLICHES_SAMPLE_HOST=127.0.0.1:$port $build/cliches"
exec "$build/tools/serve_sample" "$port" "$root/tools/sample/V1-001262-01.jpg"

#!/bin/bash
# SPDX-License-Identifier: MIT
# Listing and header-click times and the rows' memory for folders of 1,000 to 100,000 files,
# beside `ls -lt` on the same folders. The folders are made once under WORK_DIR and kept.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=${WORK_DIR:-${TMPDIR:-/tmp}/cliches-bench-listing}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target bench_listing >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/bench_listing" "$work"

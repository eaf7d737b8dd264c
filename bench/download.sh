#!/bin/bash
# SPDX-License-Identifier: MIT
# Peak memory of downloads refused for an endless body, plain and chunked, against the bound
# of 256 MiB (the body limit) + 64 MiB. Release build; each case run RUNS times (default 3),
# each run in a fresh process; the median growth is printed last.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${RUNS:-3}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target bench_download >/dev/null

for body in plain chunked; do
    growths=()
    for _ in $(seq "$runs"); do
        line=$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_download" "$body" || true)
        echo "$line"
        growths+=("$(sed -n 's/.*growth *\([0-9-]*\) MiB.*/\1/p' <<<"$line")")
    done
    median=$(printf '%s\n' "${growths[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
    echo "$body: median VmHWM growth $median MiB over $runs runs (bound: 320 MiB)"
done

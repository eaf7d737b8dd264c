#!/bin/bash
# SPDX-License-Identifier: MIT
# Preview time, memory and look on real photographs, beside djpeg at the same scale.
# Installs what it needs (mate-backgrounds, libjpeg-turbo-progs); tests never use them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
photos=/usr/share/backgrounds/mate

missing=()
command -v djpeg >/dev/null && command -v cjpeg >/dev/null || missing+=(libjpeg-turbo-progs)
[ -d "$photos" ] || missing+=(mate-backgrounds)
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target bench_preview >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t jpegs < <(find "$photos" -type f -iname '*.jpg' | sort)
largest=$(ls -S "${jpegs[@]}" | head -n 1)
# An 18-megapixel baseline photo: the largest one decoded and written again by cjpeg.
djpeg -outfile "$work/largest.ppm" "$largest"
cjpeg -quality 90 -outfile "$work/Largest_baseline.jpg" "$work/largest.ppm"
rm "$work/largest.ppm"

QT_QPA_PLATFORM=offscreen "$build/bench/bench_preview" "${jpegs[@]}" "$work/Largest_baseline.jpg"

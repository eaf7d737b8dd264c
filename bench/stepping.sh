#!/bin/bash
# SPDX-License-Identifier: MIT
# Walking a photo folder with the arrow keys, timed inside the program (bench_stepping).
# The folder: Debian's 16 mate-backgrounds JPEGs, each linked 20 times under random names,
# all with one date so that the list keeps the folder's own (shuffled) order; then a
# 100-megapixel progressive photo and a progressive file under 1 KB that declares
# 18000 x 18000 pixels, both older, at the end of the list.
# Installs what it needs (imagemagick, libjpeg-turbo-progs, mate-backgrounds); tests never use them.
#   SOURCE_DIR=... BUILD_DIR=... bench/stepping.sh   builds and runs another tree's bench_stepping
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source=${SOURCE_DIR:-$root}
build=${BUILD_DIR:-$source/build-bench}
work=${WORK_DIR:-${TMPDIR:-/tmp}/cliches-bench-stepping}
photos=/usr/share/backgrounds/mate

missing=()
command -v djpeg >/dev/null && command -v cjpeg >/dev/null || missing+=(libjpeg-turbo-progs)
[ -x /usr/bin/convert ] || missing+=(imagemagick)
[ -d "$photos" ] || missing+=(mate-backgrounds)
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target bench_stepping >/dev/null

folder=$work/photos
if [ ! -f "$work/complete" ]; then
    rm -rf "$work"
    mkdir -p "$folder" "$work/originals"
    mapfile -t jpegs < <(find "$photos" -type f -iname '*.jpg' | sort)
    for jpeg in "${jpegs[@]}"; do
        copy="$work/originals/$(basename "$jpeg")"
        cp "$jpeg" "$copy"
        touch -d '2024-06-01 12:00:00' "$copy"
        for _ in $(seq 20); do
            ln "$copy" "$folder/$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n').jpg"
        done
    done

    # 100 megapixels, progressive. Debian's ImageMagick policy caps its pixel cache at 1 GiB
    # of disk, too little for this size: a policy of our own raises the caps.
    mkdir -p "$work/policy"
    cat > "$work/policy/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="2GiB"/>
  <policy domain="resource" name="map" value="4GiB"/>
  <policy domain="resource" name="disk" value="8GiB"/>
</policymap>
XML
    largest=$(ls -S "${jpegs[@]}" | head -n 1)
    MAGICK_CONFIGURE_PATH="$work/policy" convert "$largest" -resize 13334x7500! "$work/large.ppm"
    cjpeg -progressive -quality 90 -outfile "$folder/zz-100-megapixels.jpg" "$work/large.ppm"
    rm "$work/large.ppm"
    touch -d '2020-01-02 12:00:00' "$folder/zz-100-megapixels.jpg"

    # A 16 x 16 progressive photo cut after its first scan, its frame saying 18000 x 18000.
    convert "$largest" -resize 16x16! "$work/tiny.ppm"
    cjpeg -progressive -outfile "$work/tiny.jpg" "$work/tiny.ppm"
    python3 - "$work/tiny.jpg" "$folder/zz-18000-squared.jpg" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
out = bytearray(data[:2])
at = 2
while True:
    marker, length = data[at + 1], int.from_bytes(data[at + 2:at + 4], 'big')
    segment = bytearray(data[at:at + 2 + length])
    if marker == 0xC2:
        segment[5:9] = (18000).to_bytes(2, 'big') * 2
    out += segment
    at += 2 + length
    if marker == 0xDA:
        end = data.index(b'\xff', at)
        while data[end + 1] == 0:
            end = data.index(b'\xff', end + 2)
        out += data[at:end] + b'\xff\xd9'
        break
open(sys.argv[2], 'wb').write(out)
PY
    touch -d '2020-01-01 12:00:00' "$folder/zz-18000-squared.jpg"
    rm "$work/tiny.ppm" "$work/tiny.jpg"
    touch "$work/complete"
fi

QT_QPA_PLATFORM=offscreen "$build/bench/bench_stepping" "$folder" \
    "$folder/zz-100-megapixels.jpg" "$folder/zz-18000-squared.jpg"

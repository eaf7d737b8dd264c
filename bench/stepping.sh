#!/bin/bash
# SPDX-License-Identifier: MIT
# Walking photo folders with the arrow keys, timed inside the program (bench_stepping), RUNS
# times (3 unless set), then the median of each figure beside its target. Runs under nice.
# The folders:
# - Debian's 16 mate-backgrounds JPEGs, each linked 20 times under random names, all with one
#   date so that the list keeps the folder's own (shuffled) order; then a 100-megapixel
#   progressive photo and a progressive file under 1 KB that declares 18000 x 18000 pixels,
#   both older, at the end of the list.
# - 30 camera-like photos of 6000 x 4000, 5 to 8 MB each, baseline; the same, progressive.
# - A slow disk and a hung one: bench/slowdisk (FUSE) passes a folder of three of those photos
#   through, either at 2 MB/s (a 6 MB photo takes 3 s) or never answering a read; local photos
#   and links to the disk's photos share one folder. Every mount is undone on the way out.
# Installs what it needs (imagemagick, libjpeg-turbo-progs, mate-backgrounds, fuse3,
# libfuse3-dev); tests never use them.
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
command -v fusermount3 >/dev/null || missing+=(fuse3)
pkg-config --exists fuse3 2>/dev/null || missing+=(libfuse3-dev pkg-config)
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
nice -n 10 cmake --build "$build" -j2 --target bench_stepping slowdisk >/dev/null

folder=$work/photos
if [ ! -f "$work/complete" ]; then
    rm -rf "$folder" "$work/originals" "$work/policy"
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
    MAGICK_CONFIGURE_PATH="$work/policy" /usr/bin/convert "$largest" -resize 13334x7500! "$work/large.ppm"
    cjpeg -progressive -quality 90 -outfile "$folder/zz-100-megapixels.jpg" "$work/large.ppm"
    rm "$work/large.ppm"
    touch -d '2020-01-02 12:00:00' "$folder/zz-100-megapixels.jpg"

    # A 16 x 16 progressive photo cut after its first scan, its frame saying 18000 x 18000.
    /usr/bin/convert "$largest" -resize 16x16! "$work/tiny.ppm"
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

# 30 camera-like photos of 6000 x 4000: Debian's photographs of nature stretched, turned over
# in the second and third rounds and grained so that no two are alike, then JPEG at quality
# 90, baseline and progressive: 5.5 to 6.9 MB each. Dated a minute apart, in their order.
camera=$work/camera
if [ ! -f "$camera/complete" ]; then
    rm -rf "$camera"
    mkdir -p "$camera/baseline" "$camera/progressive"
    mapfile -t nature < <(find "$photos/nature" -type f -iname '*.jpg' | sort)
    turns=('' -flop -flip)
    for i in $(seq 0 29); do
        name=$(printf 'camera-%02d.jpg' "$i")
        # shellcheck disable=SC2086 # no turn in the first round
        nice -n 10 /usr/bin/convert "${nature[i % ${#nature[@]}]}" ${turns[i / ${#nature[@]}]} \
            -resize '6000x4000!' -attenuate 0.4 +noise Gaussian "$camera/photo.ppm"
        nice -n 10 cjpeg -quality 90 -outfile "$camera/baseline/$name" "$camera/photo.ppm"
        nice -n 10 cjpeg -progressive -quality 90 -outfile "$camera/progressive/$name" "$camera/photo.ppm"
        touch -d "2024-06-01 12:00:00 $i minutes ago" "$camera/baseline/$name" "$camera/progressive/$name"
    done
    rm "$camera/photo.ppm"
    touch "$camera/complete"
fi

# The disk's photos are copies of camera photos (the slow ones about 6 MB); the local ones too,
# each folder's rows dated in the order the scenario walks them.
disk=$work/disk
mount=$disk/mount
disk_pid=
mounted() { grep -q " $mount fuse" /proc/mounts; }
unmount_disk() {
    if mounted; then
        fusermount3 -u "$mount" 2>/dev/null || fusermount3 -u -z "$mount" 2>/dev/null || umount -l "$mount"
    fi
    if [ -n "$disk_pid" ]; then
        for _ in $(seq 20); do kill -0 "$disk_pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$disk_pid" 2>/dev/null || true
        wait "$disk_pid" 2>/dev/null || true
        disk_pid=
    fi
    if mounted; then umount -l "$mount"; fi
}
mount_disk() {
    "$build/bench/slowdisk" "$disk/backing" "$mount" "$@" -f 2>>"$disk/slowdisk.log" &
    disk_pid=$!
    for _ in $(seq 50); do mounted && return 0; sleep 0.1; done
    echo "slowdisk did not mount: $(cat "$disk/slowdisk.log")" >&2
    return 1
}
trap unmount_disk EXIT
trap 'exit 130' INT TERM
unmount_disk
rm -rf "$disk"
mkdir -p "$disk/backing" "$mount" "$disk/slow" "$disk/hung"
mapfile -t near6mb < <(stat -c '%s %n' "$camera"/baseline/*.jpg |
    awk '{ off = $1 - 6000000; print (off < 0 ? -off : off), $2 }' | sort -n | cut -d' ' -f2)
cp "${near6mb[0]}" "$disk/backing/slow-1.jpg"
cp "${near6mb[1]}" "$disk/backing/slow-2.jpg"
cp "${near6mb[2]}" "$disk/backing/hung-1.jpg"
row() { # folder, name, minutes before noon, local photo or disk file
    if [ -f "$4" ]; then
        cp "$4" "$1/$2"
        touch -d "2024-06-01 12:00:00 $3 minutes ago" "$1/$2"
    else
        touch -d "2024-06-01 12:00:00 $3 minutes ago" "$disk/backing/$4"
        ln -s "$mount/$4" "$1/$2"
    fi
}
local=("$camera"/baseline/camera-2[0-3].jpg)
row "$disk/slow" local-a.jpg 1 "${local[0]}"
row "$disk/slow" slow-1.jpg 2 slow-1.jpg
row "$disk/slow" local-b.jpg 3 "${local[1]}"
row "$disk/slow" local-c.jpg 4 "${local[2]}"
row "$disk/slow" slow-2.jpg 5 slow-2.jpg
row "$disk/slow" local-d.jpg 6 "${local[3]}"
row "$disk/hung" local-a.jpg 1 "${local[0]}"
row "$disk/hung" hung-1.jpg 2 hung-1.jpg
row "$disk/hung" local-b.jpg 3 "${local[1]}"
row "$disk/hung" local-c.jpg 4 "${local[2]}"

bench() { # the most seconds it may take, then bench_stepping's arguments
    timeout -s KILL "$1" nice -n 10 env QT_QPA_PLATFORM=offscreen "$build/bench/bench_stepping" "${@:2}" 2>&1 |
        grep --line-buffered -v XDG_RUNTIME_DIR | tee -a "$out" || true
}
figures=$work/figures
: > "$figures"
out=$work/run.txt
for run in $(seq "${RUNS:-3}"); do
    echo "== run $run"
    : > "$out"
    bench 1200 "$folder" "$folder/zz-100-megapixels.jpg" "$folder/zz-18000-squared.jpg"
    bench 300 --walk camera-baseline "$camera/baseline"
    bench 300 --walk camera-progressive "$camera/progressive"
    mount_disk --rate=2000000
    bench 120 --slow "$disk/slow" "$disk/backing"
    unmount_disk
    # The process's end is timed from the moment it closes its window: to the end of main(),
    # and to the process gone, which a thread held in the kernel by the hung read delays until
    # the disk is unmounted. A program frozen by the hung read is killed after 30 s.
    mount_disk --hang
    status=0
    timeout -s KILL 30 nice -n 10 env QT_QPA_PLATFORM=offscreen "$build/bench/bench_stepping" \
        --hung "$disk/hung" "$disk/backing" > "$work/hung.txt" 2>&1 || status=$?
    ended=$(date +%s%3N)
    unmount_disk
    grep -v -e XDG_RUNTIME_DIR -e '^CLOSED' -e '^LEFT' "$work/hung.txt" | tee -a "$out"
    closed=$(awk '$1 == "CLOSED" { print $2 }' "$work/hung.txt")
    left=$(awk '$1 == "LEFT" { print $2 }' "$work/hung.txt")
    if [ -n "$closed" ] && [ -n "$left" ]; then
        echo "  window closed; main() left $((left - closed)) ms later, the process gone $((ended - closed)) ms later (status $status)" | tee -a "$out"
        echo "FIGURE hung.close.tomainend $((left - closed))" | tee -a "$out"
        echo "FIGURE hung.close.toend $((ended - closed))" | tee -a "$out"
    else
        echo "  the window was never closed (exit status $status)" | tee -a "$out"
    fi
    awk -v run="$run" '$1 == "FIGURE" { print $2, $3, run }' "$out" >> "$figures"
done

echo "== medians of ${RUNS:-3} runs (ms unless said; a noisy machine spreads them: see each run)"
python3 - "$figures" <<'PY'
import statistics, sys
targets = {
    'stepping.longest.p99': '<= 16', 'stepping.longest.max': '<= 50',
    'stepping.toscreen.p50': '<= 20 (read ahead)', 'stepping.toscreen.p99': '<= 20 (read ahead)',
    'stepping.toscreen.within20': 'steps, for reference',
    'camera-baseline.longest.p99': '<= 16', 'camera-baseline.longest.max': '<= 30',
    'camera-progressive.longest.p99': '<= 16', 'camera-progressive.longest.max': '<= 30',
    '100mp.longest.p99': '<= 16', '100mp.longest.max': '<= 30', '100mp.excess.p50': '<= 20',
    'cold.longest.max': '<= 50', 'cold.excess.p50': '<= 20', 'burst.last.toscreen': '<= 100',
    'slow.left.local.toscreen': 'at once: its decode', 'slow.left.localstayed': '1 (yes)',
    'slow.left.longest.max': '< 16', 'slow.kept.excess': '<= 20 beyond read and decode',
    'slow.kept.longest.max': '< 16', 'hung.local.toscreen': 'at once', 'hung.next.toscreen': 'at once',
    'hung.longest.max': '< 16', 'hung.close.tomainend': '<= 1000', 'hung.close.toend': '<= 1000', 'hung.frozen': '0 (1: frozen)',
}
values = {}
for line in open(sys.argv[1]):
    name, value, _ = line.split()
    values.setdefault(name, []).append(float(value))
for name, runs in values.items():
    print(f"  {name:34} {statistics.median(runs):9.1f}   runs: {' '.join(f'{v:.1f}' for v in runs):28} target {targets.get(name, 'for reference')}")
PY

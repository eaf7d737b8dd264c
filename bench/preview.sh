#!/bin/bash
# SPDX-License-Identifier: MIT
# Preview time on camera-like photos, beside djpeg at the same scale (bench_preview).
# The photos: Debian's largest mate-backgrounds picture resized to 2, 12, 24, 50 and 100
# megapixels with fine noise, written by cjpeg -quality 90 as baseline, progressive, and
# baseline with a restart marker every MCU row. Made once, kept in WORK_DIR.
# Installs what it needs (imagemagick, libjpeg-turbo-progs, mate-backgrounds); tests never use them.
#   PAIRS=9 SIZES="2 12" bench/preview.sh     fewer sizes, more or fewer pairs
#   bench/preview.sh --single-worker          without the second band
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=${WORK_DIR:-${TMPDIR:-/tmp}/cliches-bench-preview}
photos=/usr/share/backgrounds/mate
sizes=${SIZES:-2 12 24 50 100}

missing=()
command -v djpeg >/dev/null && command -v cjpeg >/dev/null || missing+=(libjpeg-turbo-progs)
[ -x /usr/bin/convert ] || missing+=(imagemagick)
[ -d "$photos" ] || missing+=(mate-backgrounds)
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target bench_preview >/dev/null

# Debian's ImageMagick policy caps its pixel cache at 1 GiB of disk, too little for 100
# megapixels: a policy of our own raises the caps.
mkdir -p "$work/policy"
cat > "$work/policy/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="2GiB"/>
  <policy domain="resource" name="map" value="4GiB"/>
  <policy domain="resource" name="disk" value="8GiB"/>
</policymap>
XML

mapfile -t jpegs < <(find "$photos" -type f -iname '*.jpg' | sort)
largest=$(ls -S "${jpegs[@]}" | head -n 1)
files=()
for mp in $sizes; do
    height=$(python3 -c "import math; print(round(math.sqrt($mp * 1e6 * 9 / 16)))")
    width=$(python3 -c "print(round($mp * 1e6 / $height))")
    for kind in baseline progressive restarts; do
        jpeg="$work/${mp}mp-$kind.jpg"
        if [ ! -f "$jpeg" ]; then
            ppm="$work/${mp}mp.ppm"
            if [ ! -f "$ppm" ]; then
                MAGICK_CONFIGURE_PATH="$work/policy" convert "$largest" -resize "${width}x${height}!" \
                    -attenuate 0.4 +noise Gaussian "ppm:$ppm.tmp"
                mv "$ppm.tmp" "$ppm"
            fi
            case $kind in
                baseline) options=() ;;
                progressive) options=(-progressive) ;;
                restarts) options=(-restart 1) ;;
            esac
            cjpeg -quality 90 "${options[@]}" -outfile "$jpeg.tmp" "$ppm"
            mv "$jpeg.tmp" "$jpeg"
        fi
        files+=("$jpeg")
    done
    rm -f "$work/${mp}mp.ppm"
done

QT_QPA_PLATFORM=offscreen "$build/bench/bench_preview" --pairs "${PAIRS:-9}" "$@" "${files[@]}"

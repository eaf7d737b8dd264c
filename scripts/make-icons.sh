#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders the program's icon, desktop/icons/cliches.svg, into the PNG sizes of the hicolor
# theme (desktop/icons/SIZExSIZE/cliches.png). Needs rsvg-convert (Debian's librsvg2-bin).
# The PNGs are committed: run this again after changing the SVG.
set -eu

icons=$(cd "$(dirname "$0")/../desktop/icons" && pwd)
for size in 16 32 48 64 128 256; do
    mkdir -p "$icons/${size}x${size}"
    rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio \
        --output "$icons/${size}x${size}/cliches.png" "$icons/cliches.svg"
    echo "$icons/${size}x${size}/cliches.png"
done

#!/bin/bash
# SPDX-License-Identifier: MIT
# Time from start to the window painted with its column headers, measured from outside under
# Xvfb, with an empty saved folder and with one of 100,000 files. The folder is made once
# under WORK_DIR and kept. PROGRAM overrides the program measured (e.g. an older build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=${WORK_DIR:-${TMPDIR:-/tmp}/cliches-bench-startup}
runs=${RUNS:-7}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target cliches startup_painted >/dev/null
program=${PROGRAM:-$build/cliches}

mkdir -p "$work/empty" "$work/100000"
if [ "$(find "$work/100000" -maxdepth 1 -name '*.jpg' | wc -l)" -ne 100000 ]; then
    (cd "$work/100000" && seq -f 'IMG_%07g.jpg' 0 99999 | xargs touch)
fi

measure() {
    local folder=$1 temp
    temp=$(mktemp -d)
    printf '[Options]\r\nPathImages=%s\r\n' "$folder" > "$temp/TForm1.ini"
    TEMP=$temp QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        "$build/bench/startup_painted" Form1 "$runs" "$program"
    rm -rf "$temp"
}

echo "start to window painted with its columns ($runs runs; $program)"
printf 'empty folder:   '; measure "$work/empty"
printf '100,000 files:  '; measure "$work/100000"
echo "target: at most 100 ms more with 100,000 files than with an empty folder"

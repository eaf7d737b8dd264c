#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian package from a built tree, checks its files and dependencies, unpacks it
# and runs the unpacked program.  Usage: tests/package.sh BUILD_DIR
set -eu

build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log"
    exit 1
}
deb=$(ls "$scratch"/out/*.deb)
test "$(basename "$deb")" = "cliches_1.0.25.0_$(dpkg --print-architecture).deb"

# Every file of the package, nothing more (folders aside).
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$scratch/files"
sort >"$scratch/expected" <<'LIST'
./usr/bin/cliches
./usr/share/applications/io.github.cliches.Cliches.desktop
./usr/share/icons/hicolor/128x128/apps/cliches.png
./usr/share/icons/hicolor/16x16/apps/cliches.png
./usr/share/icons/hicolor/256x256/apps/cliches.png
./usr/share/icons/hicolor/32x32/apps/cliches.png
./usr/share/icons/hicolor/48x48/apps/cliches.png
./usr/share/icons/hicolor/64x64/apps/cliches.png
./usr/share/icons/hicolor/scalable/apps/cliches.svg
./usr/share/metainfo/io.github.cliches.Cliches.metainfo.xml
LIST
if ! diff -u "$scratch/expected" "$scratch/files"; then
    echo "the package's files differ from the expected list (- expected, + packaged)"
    exit 1
fi

# Run-time needs that no library link shows, beside those dpkg-shlibdeps found.
depends=$(dpkg-deb -f "$deb" Depends)
for package in qt6-qpa-plugins qt6-translations-l10n fonts-wine libqt6widgets6 libjpeg62-turbo libcurl4 libc6; do
    case ", $depends," in
    *", $package"[\ ,]*) ;;
    *) echo "Depends lacks $package: $depends"; exit 1 ;;
    esac
done
test "$(dpkg-deb -f "$deb" Version)" = 1.0.25.0 || { echo "wrong version: $(dpkg-deb -f "$deb" Version)"; exit 1; }

dpkg-deb -x "$deb" "$scratch/root"
for size in 16 32 48 64 128 256; do
    file "$scratch/root/usr/share/icons/hicolor/${size}x${size}/apps/cliches.png" | grep -q "PNG image data, $size x $size," || {
        echo "the ${size}x${size} icon is not a $size x $size PNG"
        exit 1
    }
done
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$scratch/root/usr/bin/cliches" --version)
test "$version" = "Clichés 1.0.25.0" || { echo "unpacked program says: $version"; exit 1; }
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, $(wc -l <"$scratch/files") files; Depends: $depends"

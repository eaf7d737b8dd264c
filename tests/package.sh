#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the program with CMake to a scratch prefix, builds the Debian package from the same
# tree, then uninstalls: only what was installed goes. Checks the package's files, dependencies,
# hardening, documentation and lintian's verdict, unpacks it and runs the unpacked program.
# Usage: tests/package.sh BUILD_DIR
set -eu

build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
manifest=$build/install_manifest.txt
# A developer's own install record survives the test.
if [ -e "$manifest" ]; then cp -p "$manifest" "$scratch/saved_manifest"; fi
restore() {
    if [ -e "$scratch/saved_manifest" ]; then cp -p "$scratch/saved_manifest" "$manifest"; else rm -f "$manifest"; fi
    rm -rf "$scratch"
}
trap restore EXIT
unset DESTDIR

# The prefix already holds another program's files, which must outlive the uninstall.
prefix=$scratch/prefix
mkdir -p "$prefix/bin" "$prefix/share/applications" "$prefix/share/doc/other"
echo other >"$prefix/bin/other"
echo other >"$prefix/share/applications/other.desktop"
echo other >"$prefix/share/doc/other/copyright"
(cd "$prefix" && find . ! -type d | sort) >"$scratch/prefix_files_before"
(cd "$prefix" && find . -type d | sort) >"$scratch/prefix_folders_before"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; exit 1; }
cp "$manifest" "$scratch/installed"
test -e "$prefix/bin/cliches" || { echo "cmake --install put no bin/cliches in $prefix"; exit 1; }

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
./usr/share/doc/cliches/changelog.gz
./usr/share/doc/cliches/copyright
./usr/share/man/man1/cliches.1.gz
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
# Uninstalling after cpack removes what `cmake --install` put in the scratch prefix, whatever
# CPack installed meanwhile, and leaves the other program's files.
if ! diff -u "$scratch/installed" "$manifest"; then
    echo "cpack changed the install manifest (- cmake --install, + after cpack)"
    exit 1
fi
cmake --build "$build" --target uninstall >"$scratch/uninstall.log" 2>&1 || { cat "$scratch/uninstall.log"; exit 1; }
(cd "$prefix" && find . ! -type d | sort) >"$scratch/prefix_files_after"
if ! diff -u "$scratch/prefix_files_before" "$scratch/prefix_files_after"; then
    echo "after uninstall the prefix's files differ from those before the install (- before, + after)"
    exit 1
fi
(cd "$prefix" && find . -type d | sort) >"$scratch/prefix_folders_after"
if [ -n "$(comm -23 "$scratch/prefix_folders_before" "$scratch/prefix_folders_after")" ]; then
    echo "uninstall removed folders that were there before the install:"
    comm -23 "$scratch/prefix_folders_before" "$scratch/prefix_folders_after"
    exit 1
fi

# Debian's documentation: the changelog's last entry is this version, compressed with
# gzip -9n; the manual page is what the man-page test checked.
doc=$scratch/root/usr/share/doc/cliches
test "$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = 1.0.25.0 || {
    echo "the changelog's last entry is not 1.0.25.0"
    exit 1
}
for gzipped in "$doc/changelog.gz" "$scratch/root/usr/share/man/man1/cliches.1.gz"; do
    file "$gzipped" | grep -q "max compression" && ! file "$gzipped" | grep -q "was \"" || {
        echo "$gzipped is not compressed with gzip -9n: $(file "$gzipped")"
        exit 1
    }
done

# Hardening of the packaged program: immediate binding, fortified functions, no .comment.
binary=$scratch/root/usr/bin/cliches
readelf -d "$binary" | grep -q 'BIND_NOW' || { echo "cliches is not linked with -z now"; exit 1; }
readelf -d "$binary" | grep -q 'FLAGS_1.*PIE' || { echo "cliches is not a PIE"; exit 1; }
readelf -lW "$binary" | grep -q 'GNU_RELRO' || { echo "cliches is not linked with -z relro"; exit 1; }
readelf --dyn-syms -W "$binary" | grep -qE ' __[a-z_]+_chk(@|$)' || { echo "cliches imports no fortified function"; exit 1; }
if readelf -S -W "$binary" | grep -q ' \.comment '; then echo "cliches has a .comment section"; exit 1; fi

# Lintian: no error or warning, and no hardening tag. The project has no mail address yet: the
# Maintainer field and the changelog's trailer say so, and a made-up address would be worse.
lintian --fail-on error,warning --suppress-tags malformed-contact,bogus-mail-host-in-debian-changelog \
    -I "$deb" >"$scratch/lintian.log" 2>&1 || {
    cat "$scratch/lintian.log"
    exit 1
}
if grep -E 'hardening-|binary-has-unneeded-section' "$scratch/lintian.log"; then exit 1; fi

echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, $(wc -l <"$scratch/files") files; Depends: $depends"

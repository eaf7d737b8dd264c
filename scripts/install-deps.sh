#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, from Debian's packages, whatever the build, the program and its tests need.
# Usage: scripts/install-deps.sh [--build]   (--build: only what building, packaging and
# running the program need, without the test toolchain)
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-translations-l10n libgl-dev
  libjpeg62-turbo-dev
  libcurl4-openssl-dev zlib1g-dev
  libx11-dev libxtst-dev
  fonts-wine
  dpkg-dev
)
test_packages=(
  fonts-dejavu-core
  xvfb xauth
  desktop-file-utils appstream
  file lintian man-db
  clang libclang-rt-14-dev
)

case "${1:-}" in
--build) packages=("${build_packages[@]}") ;;
"") packages=("${build_packages[@]}" "${test_packages[@]}") ;;
*) echo "usage: $0 [--build]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

#!/bin/sh
# SPDX-License-Identifier: MIT
# The manual page agrees with the program's --help: every option of the help is in the page
# and every option of the page is in the help, the usage line is the synopsis, each exit
# code the program gives is listed, and whatis reads the NAME line.
# Usage: tests/manpage.sh PROGRAM MANUAL_PAGE
set -eu

program=$1
page=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "$*"; failed=1; }

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$page" 2>"$scratch/warnings" | col -bx >"$scratch/page"
if [ -s "$scratch/warnings" ]; then
    fail "man warns about the page:"
    cat "$scratch/warnings"
fi
"$program" --help >"$scratch/help"

# Section $1 of the rendered page, headings excluded.
section() { awk -v name="$1" '/^[^ ]/ { inside = ($0 == name); next } inside' "$scratch/page"; }
# Every -x or --xyz word of standard input, one a line.
options() { grep -oE '(^|[ (,])--?[a-z][a-z-]*' | sed 's/^[ (,]//' | sort -u; }
has_word() { grep -qE -- "(^|[^[:alnum:]-])$1([^[:alnum:]-]|$)" "$2"; }

options <"$scratch/help" >"$scratch/help-options"
test -s "$scratch/help-options" || fail "no option found in the help"
while read -r option; do
    has_word "$option" "$scratch/page" || fail "the help's option $option is not in the manual page"
done <"$scratch/help-options"
section OPTIONS | options >"$scratch/page-options"
while read -r option; do
    has_word "$option" "$scratch/help" || fail "the manual page's option $option is not in the help"
done <"$scratch/page-options"

usage=$(sed -n 's/^Usage : //p' "$scratch/help")
synopsis=$(section SYNOPSIS | sed 's/^ *//')
test "$usage" = "$synopsis" || fail "usage \"$usage\" differs from the synopsis \"$synopsis\""

section "CODE DE RETOUR" | sed -n 's/^ *\([0-9][0-9]*\) .*/\1/p' >"$scratch/codes"
for arguments in --help --version "--no-such-option" "one two"; do
    # shellcheck disable=SC2086 # each case is a list of words
    status=0; "$program" $arguments >/dev/null 2>&1 || status=$?
    grep -qx "$status" "$scratch/codes" || fail "exit code $status (cliches $arguments) is not in the manual page"
done

whatis=$(lexgrog "$page" | sed -n 's/^[^:]*: "\(.*\)"$/\1/p')
case "$whatis" in
"cliches - "?*) ;;
*) fail "whatis reads no \"cliches - ...\" line: $(lexgrog "$page")" ;;
esac

exit $failed

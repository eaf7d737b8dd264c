#!/bin/sh
# SPDX-License-Identifier: MIT
# The commit-msg hook accepts subjects of up to 72 characters (accented letters count once)
# and refuses longer or missing ones, ignoring git's comments and leading blank lines.
# Usage: tests/commitmsg.sh HOOK
set -eu

hook=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

repeat() { printf "%$2s" '' | tr ' ' "$1"; }
seventy_two=$(repeat a 72)
accented=$(repeat a 60)éèàçÉÈÀÇêëîï
# expect (accept/refuse) | case name | message
check() {
    printf '%b' "$3" >"$scratch/message"
    if "$hook" "$scratch/message" 2>"$scratch/err"; then outcome=accept; else outcome=refuse; fi
    if [ "$outcome" != "$1" ]; then
        echo "$2: expected $1, got $outcome"
        cat "$scratch/err"
        failed=1
    fi
}

check accept "72 characters" "$seventy_two\n"
check refuse "73 characters" "${seventy_two}b\n"
check accept "72 characters with accents (more bytes)" "$accented\n\nBody.\n"
check accept "long body lines" "Short subject\n\n$seventy_two$seventy_two\n"
check accept "comments and blank lines before the subject" "# Please enter\n\n$seventy_two\n"
check refuse "long subject after a comment" "# comment\n${seventy_two}b\n"
check refuse "only comments" "# Please enter the commit message\n\n"
check refuse "empty message" ""
exit $failed

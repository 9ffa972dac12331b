#!/usr/bin/env bash
# Checks built packages as their users meet them. A .deb: lintian -I --pedantic reports nothing,
# it carries the MIT (Expat) copyright file, and it recommends libedit2 (the line editor). A .tar.gz
# or .zip: every entry lies in one folder named as the archive, which holds the licence; in the
# zip, the program at the top, and README.txt and LICENSE.txt with CR LF line ends, README.txt
# naming where the program is.
# Usage: packaging/check.sh PACKAGE...   Exits 1 when a check failed. Needs lintian and dpkg for a
# .deb, unzip for a .zip: short of any, it names them in one line and checks nothing.
set -uo pipefail
source "$(dirname "$0")/needs.sh"
for package in "$@"; do
    case $package in
    *.deb) need_command lintian lintian; need_command dpkg dpkg-deb ;;
    *.zip) need_command unzip unzip ;;
    esac
done
stop_if_missing check.sh "nothing checked"
failures=0
fail() { printf 'FAIL %s: %s\n' "$package" "$1"; failures=$((failures + 1)); }

# one_folder STEM ENTRY...: every entry is STEM/ or lies under it.
one_folder() {
    local stem=$1 entry
    shift
    for entry in "$@"; do
        [[ $entry == "$stem/"* ]] || { fail "$entry lies outside the folder $stem/"; return; }
    done
}

# crlf NAME: the zip's file NAME is text whose every line ends in exactly one CR LF.
crlf() {
    local text
    text=$(unzip -p "$package" "$stem/$1" | od -An -c | tr -s ' \n' ' ')
    [[ -n $text ]] || { fail "no $stem/$1"; return; }
    [[ $text == *'\r \n ' ]] || fail "$1 does not end in CR LF"
    [[ $(unzip -p "$package" "$stem/$1" | grep -c -v $'\r$') == 0 ]] || fail "$1 has a line without CR LF"
    [[ $(unzip -p "$package" "$stem/$1" | grep -c $'\r\r') == 0 ]] || fail "$1 has a doubled CR"
}

for package in "$@"; do
    [[ -f $package ]] || { fail "no such file"; continue; }
    case $package in
    *.deb)
        tags=$(lintian -I --pedantic --tag-display-limit 0 "$package" 2>&1 |
            grep -v 'running with root privileges')
        [[ -z $tags ]] || fail "lintian -I --pedantic: $tags"
        copyright=$(dpkg-deb --fsys-tarfile "$package" | tar -xOf - ./usr/share/doc/linecount/copyright)
        grep -q '^License: Expat$' <<<"$copyright" || fail "the copyright file names no Expat (MIT) licence"
        recommends=$(dpkg-deb -f "$package" Recommends)
        [[ ", $recommends," == *", libedit2,"* ]] ||
            fail "it does not recommend libedit2, the line editor (Recommends: $recommends)"
        ;;
    *.tar.gz)
        stem=$(basename "$package" .tar.gz)
        mapfile -t entries < <(tar -tzf "$package")
        one_folder "$stem" "${entries[@]}"
        for file in LICENSE README.md bin/linecount share/doc/linecount/copyright; do
            printf '%s\n' "${entries[@]}" | grep -qxF "$stem/$file" || fail "no $stem/$file"
        done
        ;;
    *.zip)
        stem=$(basename "$package" .zip)
        mapfile -t entries < <(unzip -Z1 "$package")
        one_folder "$stem" "${entries[@]}"
        for file in linecount.exe README.txt LICENSE.txt; do
            printf '%s\n' "${entries[@]}" | grep -qxF "$stem/$file" || fail "no $stem/$file"
        done
        crlf README.txt
        crlf LICENSE.txt
        unzip -p "$package" "$stem/README.txt" | grep -qF "$stem\\linecount.exe" ||
            fail "README.txt does not name $stem\\linecount.exe"
        unzip -p "$package" "$stem/LICENSE.txt" | grep -q '^MIT License' || fail "LICENSE.txt is not the MIT licence"
        ;;
    *) fail "not a package this checks" ;;
    esac
done
((failures == 0)) && printf 'packages: %d checked, all as expected\n' "$#"
((failures == 0))

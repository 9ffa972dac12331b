#!/usr/bin/env bash
# Tests packaging/check.sh: it passes the given packages, and fails, with a non-zero status and a
# FAIL line naming the fault, on copies of them that each break one of its rules.
# Usage: packaging/check_test.sh DEB TGZ ZIP   (packages that check.sh passes, as CI builds them)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(($# == 3)) || { echo "usage: $0 DEB TGZ ZIP" >&2; exit 2; }
deb=$(realpath "$1") tgz=$(realpath "$2") zip=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect_fail WHAT PHRASE PACKAGE: check.sh fails on PACKAGE, with a FAIL line holding PHRASE.
expect_fail() {
    local output status
    output=$(bash "$here/check.sh" "$3" 2>&1)
    status=$?
    if ((status == 0)); then
        printf 'FAIL %s: check.sh exited 0\n%s\n' "$1" "$output"
        failures=$((failures + 1))
    elif ! grep -q "^FAIL .*$2" <<<"$output"; then
        printf 'FAIL %s: no FAIL line with "%s"\n%s\n' "$1" "$2" "$output"
        failures=$((failures + 1))
    else
        printf 'ok   %s (status %d)\n' "$1" "$status"
    fi
}

output=$(bash "$here/check.sh" "$deb" "$tgz" "$zip" 2>&1) ||
    { printf 'FAIL the packages as built do not pass:\n%s\n' "$output"; exit 1; }

# The zip and the tgz, unpacked once; each fault is made on a copy, named as the original.
zip_stem=$(basename "$zip" .zip) tgz_stem=$(basename "$tgz" .tar.gz)
mkdir "$work/zip" "$work/tgz"
(cd "$work/zip" && unzip -q "$zip")
tar -xzf "$tgz" -C "$work/tgz"
# repack KIND NAME DIR ENTRY...: DIR's ENTRYs as $work/NAME/<the original's file name>.
repack() {
    local kind=$1 name=$2 dir=$3 out
    shift 3
    mkdir -p "$work/$name"
    if [[ $kind == zip ]]; then
        out=$work/$name/$zip_stem.zip
        (cd "$dir" && cmake -E tar cf "$out" --format=zip "$@")
    else
        out=$work/$name/$tgz_stem.tar.gz
        tar -czf "$out" -C "$dir" "$@"
    fi
    printf '%s' "$out"
}

expect_fail "a zip without its folder" "lies outside the folder" \
    "$(repack zip flat "$work/zip/$zip_stem" .)"
expect_fail "a tgz without its folder" "lies outside the folder" \
    "$(repack tgz flat "$work/tgz/$tgz_stem" .)"
cp -a "$work/zip/$zip_stem" "$work/lf-licence"
tr -d '\r' < "$work/zip/$zip_stem/LICENSE.txt" > "$work/lf-licence/LICENSE.txt"
mkdir "$work/lf" && mv "$work/lf-licence" "$work/lf/$zip_stem"
expect_fail "a zip whose LICENSE.txt ends its lines in LF" "LICENSE.txt .*CR LF" \
    "$(repack zip lf-zip "$work/lf" "$zip_stem")"
mkdir -p "$work/no-exe" && cp -a "$work/zip/$zip_stem" "$work/no-exe/" &&
    rm "$work/no-exe/$zip_stem/linecount.exe"
expect_fail "a zip without the program" "no $zip_stem/linecount.exe" \
    "$(repack zip no-exe-zip "$work/no-exe" "$zip_stem")"
mkdir -p "$work/no-licence" && cp -a "$work/tgz/$tgz_stem" "$work/no-licence/" &&
    rm "$work/no-licence/$tgz_stem/LICENSE"
expect_fail "a tgz without the licence" "no $tgz_stem/LICENSE" \
    "$(repack tgz no-licence-tgz "$work/no-licence" "$tgz_stem")"

# A .deb whose only fault is one lintian shows at the info level: a one-line description.
dpkg-deb -R "$deb" "$work/deb"
perl -0pi -e 's/^(Description: [^\n]*\n)( [^\n]*\n)+/$1 Counts lines.\n/m' "$work/deb/DEBIAN/control"
mkdir "$work/info"
dpkg-deb --root-owner-group -Zxz -b "$work/deb" "$work/info/$(basename "$deb")" > /dev/null
expect_fail "a .deb with a lintian info tag" "extended-description-is-probably-too-short" \
    "$work/info/$(basename "$deb")"

# A .deb that lost its Recommends: libedit2, as one built without the line editor would be.
dpkg-deb -R "$deb" "$work/plain-deb"
grep -q '^Recommends: libedit2$' "$work/plain-deb/DEBIAN/control" ||
    { echo "FAIL the .deb as built has no line Recommends: libedit2"; exit 1; }
sed -i '/^Recommends:/d' "$work/plain-deb/DEBIAN/control"
mkdir "$work/plain"
dpkg-deb --root-owner-group -Zxz -b "$work/plain-deb" "$work/plain/$(basename "$deb")" > /dev/null
expect_fail "a .deb that does not recommend libedit2" "does not recommend libedit2" \
    "$work/plain/$(basename "$deb")"

((failures == 0)) && echo "check.sh: every broken package failed"
((failures == 0))

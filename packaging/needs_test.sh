#!/usr/bin/env bash
# Tests that the packaging scripts check what they need first: with a command taken off PATH (or
# the line editor's files out of the compiler's sight), each stops with status 1 and one line on
# standard error naming the missing package, and makes nothing (its build tree is never created).
# Usage: packaging/needs_test.sh   Exits 0 when every case held, 1 otherwise.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash=$(command -v bash)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# path_without NAME...: a PATH of one folder that holds every command of this PATH but NAMEs.
path_without() {
    local dir=$work/path-$RANDOM$RANDOM folder entry
    mkdir "$dir"
    IFS=: read -ra folders <<<"$PATH"
    for folder in "${folders[@]}"; do
        for entry in "$folder"/*; do
            [[ -x $entry && ! -e $dir/${entry##*/} ]] || continue
            [[ " $* " == *" ${entry##*/} "* ]] || ln -s "$entry" "$dir/${entry##*/}"
        done
    done
    printf '%s' "$dir"
}

# expect_stop WHAT PACKAGES BUILD_DIR ENV... -- SCRIPT ARG...: SCRIPT, run with the environment
# ENV, exits 1 with exactly one line on standard error, which names each of PACKAGES, and leaves no
# BUILD_DIR ("-": none to look for).
expect_stop() {
    local what=$1 packages=$2 built=$3 env=() errors status package
    shift 3
    while [[ $1 != -- ]]; do env+=("$1"); shift; done
    shift
    errors=$(env "${env[@]}" "$bash" "$@" 2>&1 > /dev/null)
    status=$?
    local fault=
    ((status == 1)) || fault="status $status, not 1"
    [[ $(wc -l <<<"$errors") == 1 ]] || fault+="${fault:+; }not one line"
    for package in $packages; do
        grep -qw -- "$package" <<<"$errors" || fault+="${fault:+; }$package not named"
    done
    [[ $built == - || ! -e $built ]] || fault+="${fault:+; }$built was made"
    if [[ -n $fault ]]; then
        printf 'FAIL %s: %s\n%s\n' "$what" "$fault" "$errors"
        failures=$((failures + 1))
    else
        printf 'ok   %s: %s\n' "$what" "$errors"
    fi
}

expect_stop "linux-packages.sh without file" "file" "$work/linux" \
    "PATH=$(path_without file)" -- "$here/linux-packages.sh" "$work/linux"
expect_stop "linux-packages.sh without file and dpkg-buildflags" "file dpkg-dev" "$work/linux" \
    "PATH=$(path_without file dpkg-buildflags)" -- "$here/linux-packages.sh" "$work/linux"
# A compiler that finds nothing of the system's own headers and libraries, libedit's included.
printf '#!%s\nexec c++ --sysroot=/nonexistent "$@"\n' "$bash" > "$work/c++-blind"
chmod +x "$work/c++-blind"
expect_stop "linux-packages.sh without libedit-dev" "libedit-dev" "$work/linux" \
    "CXX=$work/c++-blind" -- "$here/linux-packages.sh" "$work/linux"
expect_stop "linux-packages.sh without a C++ compiler" "g++ libedit-dev" "$work/linux" \
    "CXX=$work/no-such-c++" -- "$here/linux-packages.sh" "$work/linux"
expect_stop "windows-package.sh without the mingw compiler" "g++-mingw-w64-i686" "$work/windows" \
    "PATH=$(path_without i686-w64-mingw32-g++-posix)" -- "$here/windows-package.sh" "$work/windows"
expect_stop "check.sh without lintian and unzip" "lintian unzip" - \
    "PATH=$(path_without lintian unzip)" -- "$here/check.sh" "$work/a.deb" "$work/a.zip"

# A compiler named with its options (CXX="c++ -O2"), as CMake takes it, lacks what the compiler
# alone lacks, and nothing more.
missing_with() {
    env "$@" "$bash" -c 'source "$0"; need_command g++ "${needs_compiler[0]}"; need_libedit
        echo "${needs_missing[*]}"' "$here/needs.sh"
}
alone=$(missing_with CXX=c++)
with_options=$(missing_with "CXX=c++ -O2")
if [[ $alone == "$with_options" ]]; then
    printf 'ok   a compiler with its options: missing "%s"\n' "$with_options"
else
    printf 'FAIL a compiler with its options: missing "%s", alone "%s"\n' "$with_options" "$alone"
    failures=$((failures + 1))
fi

((failures == 0)) && echo "packaging scripts: each stops first, naming what it lacks"
((failures == 0))

#!/usr/bin/env bash
# Builds the Linux packages, linecount_VERSION_ARCH.deb and linecount-VERSION-Linux-ARCH.tar.gz,
# in a build tree of their own with Debian's hardening flags (dpkg-buildflags with hardening=+all:
# fortify, stack protector, relro, bindnow), the program only, no test; with line editing
# (libedit-dev), which the package then recommends (libedit2), unless --without-line-editing asks
# for a program that reads lines as the terminal gives them.
# Usage: packaging/linux-packages.sh [--without-line-editing] [BUILD_DIR [CMAKE_OPTION...]]
#   (BUILD_DIR: build-packages). Needs cmake, make, g++, file, dpkg-dev and libedit-dev: short of
#   any, it names them in one line and stops before it makes anything.
set -euo pipefail
cd "$(dirname "$0")/.."
editing=ON
if [[ ${1:-} == --without-line-editing ]]; then
    editing=OFF
    shift
fi
build=${1:-build-packages}
shift $(($# > 0 ? 1 : 0))
for option in "$@"; do
    if [[ $option == -DLINECOUNT_LIBEDIT=* ]]; then
        echo "linux-packages.sh: line editing is chosen by --without-line-editing, not $option" >&2
        exit 2
    fi
done

source packaging/needs.sh
need_command cmake cmake cpack
need_command make make
need_command g++ "${needs_compiler[0]}"
need_command file file  # CPack's Debian generator runs it on the program
need_command dpkg-dev dpkg-buildflags dpkg-shlibdeps
[[ $editing == OFF ]] || need_libedit
stop_if_missing linux-packages.sh "nothing built"
if [[ $editing == OFF ]]; then
    echo "linux-packages.sh: building without line editing (--without-line-editing): the program" \
        "reads lines as the terminal gives them, and the package does not recommend libedit2" >&2
fi

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads no CPPFLAGS: the preprocessor's flags (_FORTIFY_SOURCE) go with the compiler's.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "-DLINECOUNT_LIBEDIT=$editing" \
    "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "$@"
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
rm -f "$build"/linecount_*.deb "$build"/linecount-*.tar.gz
(cd "$build" && cpack -G "DEB;TGZ")

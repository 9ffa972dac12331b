#!/usr/bin/env bash
# Builds the Linux packages, linecount_VERSION_ARCH.deb and linecount-VERSION-Linux-ARCH.tar.gz,
# in a build tree of their own with Debian's hardening flags (dpkg-buildflags with hardening=+all:
# fortify, stack protector, relro, bindnow), the program only, no test.
# Usage: packaging/linux-packages.sh [BUILD_DIR [CMAKE_OPTION...]]   (BUILD_DIR: build-packages)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-packages}
shift $(($# > 0 ? 1 : 0))

command -v dpkg-buildflags > /dev/null ||
    { echo "dpkg-buildflags not found: apt-get install dpkg-dev" >&2; exit 1; }
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads no CPPFLAGS: the preprocessor's flags (_FORTIFY_SOURCE) go with the compiler's.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "$@"
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
rm -f "$build"/linecount_*.deb "$build"/linecount-*.tar.gz
(cd "$build" && cpack -G "DEB;TGZ")

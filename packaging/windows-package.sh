#!/usr/bin/env bash
# Builds the Windows zip, linecount-VERSION-win32.zip, in a build tree of its own with the mingw-w64
# cross compiler (cmake/mingw-i686.cmake), the program only, no test.
# Usage: packaging/windows-package.sh [BUILD_DIR [CMAKE_OPTION...]]   (BUILD_DIR: build-win32-package)
#   Needs cmake, make and g++-mingw-w64-i686: short of any, it names them in one line and stops
#   before it makes anything.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win32-package}
shift $(($# > 0 ? 1 : 0))

source packaging/needs.sh
need_command cmake cmake cpack
need_command make make
need_command g++-mingw-w64-i686 i686-w64-mingw32-g++-posix i686-w64-mingw32-windres
stop_if_missing windows-package.sh "nothing built"

cmake -S . -B "$build" --toolchain cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF "$@"
cmake --build "$build" --target linecount --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
rm -f "$build"/linecount-*-win32.zip
(cd "$build" && cpack -G ZIP)

# What a packaging script needs, checked before it starts: sourced by linux-packages.sh,
# windows-package.sh and check.sh. Each need names the Debian package that gives it; a script short
# of any stops with one line on standard error naming every package it lacks, before it makes
# anything.

needs_missing=()

# The C++ compiler as CMake takes it from CXX: the first word the command, any others its options
# (CXX="ccache g++", CXX="g++ -m64").
read -ra needs_compiler <<<"${CXX:-c++}"

# need PACKAGE COMMAND...: PACKAGE is missing unless COMMAND... succeeds (its output dropped).
need() {
    local package=$1
    shift
    "$@" > /dev/null 2>&1 && return
    [[ " ${needs_missing[*]} " == *" $package "* ]] || needs_missing+=("$package")
}

# need_command PACKAGE NAME...: PACKAGE is missing unless every command NAME is found.
need_command() {
    local package=$1 name
    shift
    for name in "$@"; do need "$package" command -v "$name"; done
}

# need_libedit: libedit-dev, the line editor's header and library, as the C++ compiler finds them
# (CMake looks in the same places).
need_libedit() {
    local library
    need libedit-dev "${needs_compiler[@]}" -fsyntax-only -x c++ - <<<'#include <histedit.h>'
    library=$("${needs_compiler[@]}" -print-file-name=libedit.so 2>/dev/null) || library=
    need libedit-dev test -e "$library" -a "$library" != libedit.so
}

# stop_if_missing SCRIPT WHAT: with a package missing, says so for SCRIPT, and what it therefore
# did not do, and exits 1.
stop_if_missing() {
    ((${#needs_missing[@]} == 0)) && return
    printf '%s: missing the package%s %s (apt-get install %s); %s\n' "$1" \
        "$( ((${#needs_missing[@]} > 1)) && echo s)" "${needs_missing[*]}" "${needs_missing[*]}" \
        "$2" >&2
    exit 1
}

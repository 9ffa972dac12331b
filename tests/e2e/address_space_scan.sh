#!/usr/bin/env bash
# The program under address-space limits from 16 to 108 MiB, over small files and one of 16 MiB,
# with two workers and with the default: every run ends with 0 and the full output, with 2, or
# with ENOMEM (12) and the one line that says so; 127 only where the loader itself fails. Never
# an abort, a signal or a hang. Usage: address_space_scan.sh PROGRAM [STEP_KIB]
set -u
program=$(realpath "$1")
step=${2:-96}
if grep -qa -e __asan_init -e __tsan_init "$program"; then
    echo "not run in a sanitizer build: its runtime reserves the address space"
    exit 77
fi
command -v prlimit > /dev/null || { echo "no prlimit"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export HOME=$work XDG_STATE_HOME=$work
mkdir d EXIT
for i in $(seq 1 50); do printf '%*s' $((i % 7)) '' | tr ' ' '\n' > "d/f$i"; done
head -c $((16 << 20)) /dev/zero | tr '\0' '\n' > d/big
printf 'd\nEXIT\nn\nk' > .input
LINECOUNT_WORKERS=1 timeout 60 "$program" < .input > .reference 2> /dev/null
status=$?
[[ $status == 0 ]] || { echo "the unlimited run ended with $status"; exit 1; }
bad=0 runs=0
declare -A seen
for ((kib = 16 * 1024; kib <= 108 * 1024; kib += step)); do
    for workers in 2 ''; do
        LINECOUNT_WORKERS=$workers timeout 60 prlimit --as=$((kib * 1024)) "$program" \
            < .input > .output 2> .errors
        status=$?
        runs=$((runs + 1))
        seen[$status]=$((${seen[$status]:-0} + 1))
        case $status in
            0) cmp -s .reference .output || { echo "$kib KiB, workers '$workers': 0, other output"; bad=1; } ;;
            2 | 127) ;;
            12) [[ $(tail -n 1 .errors) == 'linecount: Cannot allocate memory' ]] ||
                { echo "$kib KiB, workers '$workers': 12 with: $(head -c 300 .errors)"; bad=1; } ;;
            *) echo "$kib KiB, workers '$workers': status $status: $(head -c 300 .errors)"; bad=1 ;;
        esac
    done
done
for status in "${!seen[@]}"; do echo "status $status: ${seen[$status]} of $runs runs"; done
exit $bad

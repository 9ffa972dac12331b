#!/usr/bin/env bash
# The worker count swept: one linecount with LINECOUNT_WORKERS=1 .. MAX on the CPUs given, for the
# 1 GiB text against wc -l and the 100,000 files against rg, every side pinned to those CPUs, in
# interleaved rounds; prints a table of medians and per-round ratios.
# Usage: bench/sweep.sh LINECOUNT CPUS MAX [ROUNDS]   (inputs made in BENCH_TMP, default /tmp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lc=$1 cpus=$2 max=$3 sweep_rounds=${4:-3}
source "$root/bench/lib.sh"
if [[ -z ${work:-} ]]; then
    work=$(mktemp -d "${BENCH_TMP:-/tmp}/lc-sweep.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
[[ -f $work/text/file ]] || { mkdir -p "$work/text"; make_text "$work/text/file" 1024; }
[[ -d $work/small ]] || make_files "$work/small" 100000
cat "$work/text/file" > /dev/null
find "$work/small" -type f -exec cat {} + > /dev/null
text_in=$(dialogue_input "$work/text")
small_in=$(dialogue_input "$work/small")
pin="taskset -c $cpus"
printf '\nworkers swept on CPUs %s (%s CPUs), %s rounds; medians in ms, ratio to the anchor\n' \
    "$cpus" "$($pin nproc)" "$sweep_rounds"
text=() small=()
for ((w = 1; w <= max; ++w)); do
    text+=("$pin env LINECOUNT_WORKERS=$w $lc < $text_in")
    small+=("$pin env LINECOUNT_WORKERS=$w $lc < $small_in")
done
read -r -a t < <(rounds "$sweep_rounds" 3 "${text[@]}" "$pin wc -l $work/text/file")
read -r -a s < <(rounds "$sweep_rounds" 3 "${small[@]}" "$pin rg -c --no-ignore '' $work/small")
printf 'anchors: `wc -l` %s ms, `rg` %s ms\n' "${t[0]}" "${s[0]}"
printf '| workers | 1 GiB text | ratio to `wc -l` | 100,000 files | ratio to `rg` |\n|---|---|---|---|---|\n'
for ((w = 1; w <= max; ++w)); do
    printf '| %s | %s | %s | %s | %s |\n' "$w" "${t[2 * w - 1]}" "${t[2 * w]}" "${s[2 * w - 1]}" "${s[2 * w]}"
done

#!/usr/bin/env bash
# Benchmarks linecount beside its anchors (GNU wc -l, and ripgrep's rg -c where it is installed) on
# inputs it makes itself, and prints the ratios.
# Usage: bench/run.sh [RUNS] [COLD_RUNS]   (needs hyperfine, perl, /usr/bin/time, taskset and about
# 3.7 GB of disk, and room for sparse files; as root it also runs the cold-cache cases).
#   BENCH_TMP    where the inputs go (default: /tmp)
#   BASELINE     another linecount (an earlier build) measured in the same rounds, beside it
#        bench/run.sh --scaling [RUNS] [COLD_RUNS]   the scaling run (bench/scaling.sh; also needs
# gnuplot and about 2.5 GB): writes bench/results/scaling.csv and scaling.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scaling=false
if [[ ${1:-} == --scaling ]]; then
    scaling=true
    shift
fi
runs=${1:-10}
cold_runs=${2:-5}

cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DLINECOUNT_BENCH=ON \
    -DBUILD_TESTING=OFF > /dev/null
cmake --build "$root/build-bench" -j > /dev/null
lc=$root/build-bench/linecount
if $scaling; then
    exec "$root/bench/scaling.sh" "$lc" "${1:-5}" "${2:-3}"
fi
base=${BASELINE:-}
[[ -z $base || -x $base ]] || { echo "BASELINE is not a program: $base" >&2; exit 2; }
have_rg=false
command -v rg > /dev/null && have_rg=true

work=$(mktemp -d "${BENCH_TMP:-/tmp}/lc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir text fresh small flat three sparse1 sparse3 EXIT

echo "making inputs in $work" >&2
# 1 GiB of text, line lengths 0 to 80: a 64 MiB random block written 16 times.
perl -e 'srand(1); my $c = ""; $c .= ("x" x int(rand(81))) . "\n" while length($c) < 64 << 20;
         open(my $f, ">", "text/file") or die; print $f $c for 1 .. 16;'
# Three names of that file, counted one after the other.
for i in 1 2 3; do ln text/file "three/f$i"; done
# 100,000 files of 1 to 4 KiB.
perl -e 'srand(2); for my $i (1 .. 100000) { my $n = 1024 + int(rand(3073)); my $s = "";
         $s .= ("y" x int(rand(81))) . "\n" while length($s) < $n;
         open(my $f, ">", sprintf("small/f%06d.txt", $i)) or die; print $f substr($s, 0, $n); }'
# 1 GiB without a newline.
perl -e 'open(my $f, ">", "flat/file") or die; my $b = "z" x (1 << 20); print $f $b for 1 .. 1024;'
# Sparse files of 16 GiB: holes, read as zeros, nothing on the disk.
truncate -s 16G sparse1/f
for i in 1 2 3; do truncate -s 16G "sparse3/f$i"; done
for d in text fresh small flat three sparse1 sparse3; do printf '%s\nEXIT\nn\n' "$d" > "$d.in"; done

is_root=false
[[ $(id -u) == 0 && -w /proc/sys/vm/drop_caches ]] && is_root=true
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }

# Let the writeback of the new inputs finish, so it does not run during the timings. Two states of
# the page cache: a file read back from disk sits there in large folios, one just written in small
# pages, which copy and map more slowly. As root, text/ and small/ are read back from disk after
# emptying the cache, and fresh/ is written afterwards (with 64 KiB writes) and left as written.
sync
if $is_root; then
    drop_caches
    text_state="read back from disk (large folios)"
else
    text_state="as written (not root: the page cache cannot be emptied)"
fi
cat text/file flat/file > /dev/null
find small -type f -exec cat {} + > /dev/null
dd if=text/file of=fresh/file bs=64K status=none
sync
sleep 2
echo "warm runs: text/, flat/ and small/ $text_state; fresh/ just written (small pages)" >&2

# The linecounts of a case: this one, and the baseline when there is one. LC in a command stands for
# the program.
programs=("$lc")
[[ -n $base ]] && programs+=("$base")
instantiate() { local p; for p in "${programs[@]}"; do printf '%s\n' "${1//LC/$p}"; done; }
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }

# warm CASE ANCHOR: each linecount of CASE against ANCHOR in rounds (hyperfine, 1 warm-up and 3
# runs of each command a round), so a change in the machine's load between the commands moves them
# all; RUNS / 2 rounds. Prints, in milliseconds, the anchor's median, then each linecount's median
# and the median of its rounds' ratios.
warm() {
    local rounds=$(( runs / 2 > 0 ? runs / 2 : 1 )) i n
    local -a commands
    mapfile -t commands < <(instantiate "$1")
    n=${#commands[@]}
    : > "$work/rounds.txt"
    for ((i = 0; i < rounds; ++i)); do
        hyperfine --style none --warmup 1 --runs 3 --export-csv "$work/times.csv" \
            "${commands[@]}" "$2" > /dev/null 2>&1
        awk -F, -v n="$n" 'NR > 1 { t[NR - 1] = $4 }
            END { printf "%s", t[n + 1] * 1000; for (k = 1; k <= n; ++k) printf " %s %s", t[k] * 1000, t[k] / t[n + 1]; print "" }' \
            "$work/times.csv" >> "$work/rounds.txt"
    done
    local column out=""
    for ((column = 1; column <= 2 * n + 1; ++column)); do
        out+="$(awk -v c="$column" '{ print $c }' "$work/rounds.txt" | median) "
    done
    echo "$out"
}

# cold CASE ANCHOR: COLD_RUNS runs of each command, alternating, the page cache emptied before every
# run; prints as warm does, medians in milliseconds.
cold() {
    local -a commands
    mapfile -t commands < <(instantiate "$1")
    commands+=("$2")
    local i k start
    : > "$work/cold.txt"
    for ((i = 0; i < cold_runs; ++i)); do
        local line=""
        for ((k = 0; k < ${#commands[@]}; ++k)); do
            drop_caches
            start=$(date +%s%N)
            bash -c "${commands[k]}" > /dev/null
            line+="$(( ($(date +%s%N) - start) / 1000 )) "
        done
        echo "$line" >> "$work/cold.txt"
    done
    local n=$(( ${#commands[@]} - 1 )) anchor
    anchor=$(awk -v c="$(( n + 1 ))" '{ print $c / 1000 }' "$work/cold.txt" | median)
    local out="$anchor "
    for ((k = 1; k <= n; ++k)); do
        out+="$(awk -v c="$k" '{ print $c / 1000 }' "$work/cold.txt" | median) "
        out+="$(awk -v c="$k" -v a="$(( n + 1 ))" '{ print $c / $a }' "$work/cold.txt" | median) "
    done
    echo "$out"
}

# seconds_to_lines PROGRAM INPUT: runs it and prints the seconds to its first file line and to its
# totals.
seconds_to_lines() {
    perl -MTime::HiRes=time -e '
        my ($program, $input) = @ARGV; my $start = time; my ($first, $totals);
        open(my $out, "-|", "$program < $input 2> /dev/null") or die;
        while (<$out>) {
            $first = time - $start if !defined $first && /^Number of lines/;
            $totals = time - $start if !defined $totals && /^Total Lines/;
        }
        printf "%.3f %.3f\n", $first // 0, $totals // 0;' "$1" "$2"
}

# sparse PROGRAM: 5 runs of one 16 GiB sparse file to its totals, and of three to their first line
# and to their totals; prints the medians of those seconds and their ratios to the one file, then
# the same of the worst runs. A hole read takes a page of the page cache: as root the cache is
# emptied before each run, so that one file and three start alike (else the one file finds its
# pages there from the run before, and the three must push out what the one left).
sparse() {
    local i a b
    : > "$work/sparse.txt"
    for ((i = 0; i < 5; ++i)); do
        $is_root && drop_caches
        read -r a b < <(seconds_to_lines "$1" sparse1.in)
        local one=$b
        $is_root && drop_caches
        read -r a b < <(seconds_to_lines "$1" sparse3.in)
        echo "$one $a $b" >> "$work/sparse.txt"
    done
    local -a med worst
    for c in 1 2 3; do
        med+=("$(awk -v c="$c" '{ print $c }' "$work/sparse.txt" | median)")
        worst+=("$(awk -v c="$c" '{ print $c }' "$work/sparse.txt" | sort -g | tail -n 1)")
    done
    awk -v o="${med[0]}" -v f="${med[1]}" -v t="${med[2]}" -v wo="${worst[0]}" -v wf="${worst[1]}" \
        -v wt="${worst[2]}" 'BEGIN { printf "%.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f\n",
        o, f, t, f / o, t / o, wo, wf, wt, wf / wo, wt / wo }'
}

files_anchor="find small -maxdepth 1 -type f -print0 | wc -l --files0-from=-"
rg_anchor="rg -c --no-ignore '' small"
one="taskset -c 0"
declare -A got
got[text]=$(warm "LC < text.in" "wc -l text/file")
got[fresh]=$(warm "LC < fresh.in" "wc -l fresh/file")
got[three]=$(warm "LC < three.in" "wc -l three/f1 three/f2 three/f3")
got[small]=$(warm "LC < small.in" "$files_anchor")
$have_rg && got[small_rg]=$(warm "LC < small.in" "$rg_anchor")
got[small1]=$(warm "LINECOUNT_WORKERS=1 LC < small.in" "$files_anchor")
got[text_cpu]=$(warm "$one LC < text.in" "$one wc -l text/file")
got[small_cpu]=$(warm "$one LC < small.in" "find small -maxdepth 1 -type f -print0 | $one wc -l --files0-from=-")
echo "sparse files: 5 runs of each" >&2
for p in "${programs[@]}"; do got[sparse_$p]=$(sparse "$p"); done
for p in "${programs[@]}"; do
    got[mem_$p]=$(/usr/bin/time -f %M "$p" < flat.in 2>&1 > /dev/null | tail -n 1)
    got[many_mem_$p]=$(/usr/bin/time -f %M "$p" < small.in 2>&1 > /dev/null | tail -n 1)
done
wc_mem=$(/usr/bin/time -f %M wc -l flat/file 2>&1 > /dev/null | tail -n 1)
if $is_root; then
    echo "cold runs: $cold_runs of each command, alternating, the page cache emptied before each" >&2
    got[cold_text]=$(cold "LC < text.in" "wc -l text/file")
    got[cold_small]=$(cold "LC < small.in" "$files_anchor")
    $have_rg && got[cold_small_rg]=$(cold "LC < small.in" "$rg_anchor")
    got[cold_small1]=$(cold "LINECOUNT_WORKERS=1 LC < small.in" "$files_anchor")
else
    echo "cold runs skipped: emptying the page cache needs root" >&2
fi

printf '\n%s, %s, %s cores, %s%s\n' "$(date +%F)" \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')" "$(nproc)" \
    "$(uname -sr)" "${base:+; baseline: $base}"
header='| benchmark | page cache | anchor | linecount | ratio | goal |'
[[ -n $base ]] && header='| benchmark | page cache | anchor | linecount | ratio | baseline | ratio | goal |'
printf '%s\n%s\n' "$header" "$(sed 's/[^|]\+/---/g' <<<"$header")"
row() {  # row NAME "PAGE CACHE" KEY GOAL
    local -a v
    read -r -a v <<<"${got[$3]:-}"
    ((${#v[@]})) || return 0
    local line="| $1 | $2 | ${v[0]} ms | ${v[1]} ms | ${v[2]} |"
    [[ -n $base ]] && line+=" ${v[3]} ms | ${v[4]} |"
    printf '%s %s |\n' "$line" "$4"
}
row '1 GiB text, `wc -l`' 'warm, large folios' text '<= 0.16'
row '1 GiB text, `wc -l`' 'warm, small pages (just written)' fresh '<= 0.16'
row 'three names of the 1 GiB text, `wc -l` on the three' 'warm, large folios' three '<= 0.16'
row '100,000 files of 1-4 KiB, `find … \| wc -l --files0-from=-`' warm small '<= 0.045'
row '100,000 files of 1-4 KiB, `rg -c --no-ignore ""`' warm small_rg '<= 0.6'
row 'the same, one worker (`LINECOUNT_WORKERS=1`), `find … \| wc`' warm small1 ''
row '1 GiB text on one CPU (`taskset -c 0`, both)' 'warm, large folios' text_cpu '<= 0.44'
row '100,000 files on one CPU (`taskset -c 0`, both)' warm small_cpu '<= 0.45'
row '1 GiB text, `wc -l`' cold cold_text 'no regression'
row '100,000 files of 1-4 KiB, `find … \| wc`' cold cold_small '<= 0.09'
row '100,000 files of 1-4 KiB, `rg -c --no-ignore ""`' cold cold_small_rg '<= 0.65'
row 'the same, one worker, `find … \| wc`' cold cold_small1 ''

printf '\nsparse files of 16 GiB (holes), 5 runs, in seconds: medians, then the worst runs\n'
printf '| program | runs | one, totals | three, first line | three, totals | first line / one (goal <= 1.5) | totals / one (goal <= 3.6) |\n|---|---|---|---|---|---|---|\n'
for p in "${programs[@]}"; do
    read -r -a v <<<"${got[sparse_$p]}"
    name=$([[ $p == "$lc" ]] && echo linecount || echo baseline)
    printf '| %s | median | %s | %s | %s | %s | %s |\n' "$name" "${v[@]:0:5}"
    printf '| %s | worst | %s | %s | %s | %s | %s |\n' "$name" "${v[@]:5:5}"
done
printf '\npeak RSS (KiB; goal < 8192):\n| program | 1 GiB without newline | 100,000 entries |\n|---|---|---|\n'
for p in "${programs[@]}"; do
    printf '| %s | %s | %s |\n' "$([[ $p == "$lc" ]] && echo linecount || echo baseline)" \
        "${got[mem_$p]}" "${got[many_mem_$p]}"
done
printf '| wc -l | %s | |\n' "$wc_mem"

printf '\nnewline kernels, one %s KiB block (the read buffer):\n' 256
"$root/build-bench/bench/kernels_bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^(bytewise|wordwise|sse2|avx2)'

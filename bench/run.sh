#!/usr/bin/env bash
# Benchmarks linecount beside GNU wc -l on inputs it makes itself, and prints the ratios.
# Usage: bench/run.sh [RUNS] [COLD_RUNS]   (needs hyperfine, perl, /usr/bin/time, taskset and about
# 3.7 GB of disk; as root it also runs the cold-cache cases). BENCH_TMP chooses where the inputs go
# (default: /tmp).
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

work=$(mktemp -d "${BENCH_TMP:-/tmp}/lc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir text fresh small flat EXIT

echo "making inputs in $work" >&2
# 1 GiB of text, line lengths 0 to 80: a 64 MiB random block written 16 times.
perl -e 'srand(1); my $c = ""; $c .= ("x" x int(rand(81))) . "\n" while length($c) < 64 << 20;
         open(my $f, ">", "text/file") or die; print $f $c for 1 .. 16;'
# 100,000 files of 1 to 4 KiB.
perl -e 'srand(2); for my $i (1 .. 100000) { my $n = 1024 + int(rand(3073)); my $s = "";
         $s .= ("y" x int(rand(81))) . "\n" while length($s) < $n;
         open(my $f, ">", sprintf("small/f%06d.txt", $i)) or die; print $f substr($s, 0, $n); }'
# 1 GiB without a newline.
perl -e 'open(my $f, ">", "flat/file") or die; my $b = "z" x (1 << 20); print $f $b for 1 .. 1024;'
for d in text fresh small flat; do printf '%s\nEXIT\nn\n' "$d" > "$d.in"; done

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

# median_ratio A B: A against B in rounds (hyperfine, 1 warm-up and 3 runs of each a round), so a
# change in the machine's load between the two commands moves both; RUNS / 2 rounds. Prints
# "median_a median_b ratio" in milliseconds, the ratio being the median of the rounds' ratios.
median_ratio() {
    local rounds=$(( runs / 2 > 0 ? runs / 2 : 1 )) i
    : > "$work/rounds.txt"
    for ((i = 0; i < rounds; ++i)); do
        hyperfine --style none --warmup 1 --runs 3 --export-csv "$work/times.csv" "$1" "$2" \
            > /dev/null 2>&1
        awk -F, 'NR == 2 { a = $4 } NR == 3 { b = $4 } END { print a * 1000, b * 1000, a / b }' \
            "$work/times.csv" >> "$work/rounds.txt"
    done
    local column
    for column in 1 2 3; do
        sort -g -k"$column,$column" "$work/rounds.txt" |
            awk -v c="$column" '{ v[NR] = $c } END { printf "%.3f ", v[int((NR + 1) / 2)] }'
    done
    echo
}

# cold_ratio A B: COLD_RUNS runs of each, alternating, the page cache emptied before every run;
# prints "median_a median_b a/b" in milliseconds.
cold_ratio() {
    local a=() b=() i start
    for ((i = 0; i < cold_runs; ++i)); do
        drop_caches
        start=$(date +%s%N); bash -c "$1" > /dev/null; a+=($(( ($(date +%s%N) - start) / 1000 )))
        drop_caches
        start=$(date +%s%N); bash -c "$2" > /dev/null; b+=($(( ($(date +%s%N) - start) / 1000 )))
    done
    local ma mb
    ma=$(printf '%s\n' "${a[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    mb=$(printf '%s\n' "${b[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.1f %.1f %.3f\n", a / 1000, b / 1000, a / b }'
}

files_anchor="find small -maxdepth 1 -type f -print0 | wc -l --files0-from=-"
one="taskset -c 0"
read -r t1 w1 r1 < <(median_ratio "$lc < text.in" "wc -l text/file")
read -r t2 w2 r2 < <(median_ratio "$lc < fresh.in" "wc -l fresh/file")
read -r t3 w3 r3 < <(median_ratio "$lc < small.in" "$files_anchor")
read -r t4 w4 r4 < <(median_ratio "LINECOUNT_WORKERS=1 $lc < small.in" "$files_anchor")
read -r t5 w5 r5 < <(median_ratio "$one $lc < text.in" "$one wc -l text/file")
read -r t6 w6 r6 < <(median_ratio "$one $lc < small.in" "find small -maxdepth 1 -type f -print0 | $one wc -l --files0-from=-")
mem=$(/usr/bin/time -f %M "$lc" < flat.in 2>&1 > /dev/null | tail -n 1)
wc_mem=$(/usr/bin/time -f %M wc -l flat/file 2>&1 > /dev/null | tail -n 1)
many_mem=$(/usr/bin/time -f %M "$lc" < small.in 2>&1 > /dev/null | tail -n 1)
if $is_root; then
    echo "cold runs: $cold_runs of each command, alternating, the page cache emptied before each" >&2
    read -r c1 cw1 cr1 < <(cold_ratio "$lc < text.in" "wc -l text/file")
    read -r c2 cw2 cr2 < <(cold_ratio "$lc < small.in" "$files_anchor")
    read -r c3 cw3 cr3 < <(cold_ratio "LINECOUNT_WORKERS=1 $lc < small.in" "$files_anchor")
else
    echo "cold runs skipped: emptying the page cache needs root" >&2
fi

printf '\n%s, %s, %s cores, %s\n' "$(date +%F)" \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')" "$(nproc)" "$(uname -sr)"
printf '| benchmark | page cache | linecount | anchor | ratio | goal |\n|---|---|---|---|---|---|\n'
printf '| 1 GiB text, `wc -l` | warm, large folios | %s ms | %s ms | %s | <= 0.20 |\n' "$t1" "$w1" "$r1"
printf '| 1 GiB text, `wc -l` | warm, small pages (just written) | %s ms | %s ms | %s | <= 0.30 |\n' "$t2" "$w2" "$r2"
printf '| 100,000 files of 1-4 KiB, `find … \\| wc -l --files0-from=-` | warm | %s ms | %s ms | %s | <= 0.20 |\n' "$t3" "$w3" "$r3"
printf '| the same, one worker (`LINECOUNT_WORKERS=1`) | warm | %s ms | %s ms | %s | |\n' "$t4" "$w4" "$r4"
printf '| 1 GiB text on one CPU (`taskset -c 0`, both) | warm, large folios | %s ms | %s ms | %s | <= 0.45 |\n' "$t5" "$w5" "$r5"
printf '| 100,000 files on one CPU (`taskset -c 0`, both) | warm | %s ms | %s ms | %s | <= 0.45 |\n' "$t6" "$w6" "$r6"
if $is_root; then
    printf '| 1 GiB text, `wc -l` | cold | %s ms | %s ms | %s | no regression |\n' "$c1" "$cw1" "$cr1"
    printf '| 100,000 files of 1-4 KiB | cold | %s ms | %s ms | %s | <= 0.16 |\n' "$c2" "$cw2" "$cr2"
    printf '| the same, one worker | cold | %s ms | %s ms | %s | |\n' "$c3" "$cw3" "$cr3"
fi
printf '| 1 GiB without newline, peak RSS | warm | %s KiB | %s KiB (wc) | | < 8192 KiB |\n' "$mem" "$wc_mem"
printf '| 100,000 entries, peak RSS | warm | %s KiB | | | < 8192 KiB |\n' "$many_mem"

printf '\nnewline kernels, one %s KiB block (the read buffer):\n' 256
"$root/build-bench/bench/kernels_bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^(bytewise|wordwise|sse2|avx2)'

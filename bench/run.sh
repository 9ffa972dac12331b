#!/usr/bin/env bash
# Benchmarks linecount beside GNU wc -l on inputs it makes itself, and prints the ratios.
# Usage: bench/run.sh [RUNS]     (needs hyperfine, perl, /usr/bin/time and about 2.2 GB of disk)
# Set BENCH_TMP to choose where the inputs go (default: /tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}

cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DLINECOUNT_BENCH=ON \
    -DBUILD_TESTING=OFF > /dev/null
cmake --build "$root/build-bench" -j > /dev/null
lc=$root/build-bench/linecount

work=$(mktemp -d "${BENCH_TMP:-/tmp}/lc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir text small flat EXIT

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

for d in text small flat; do printf '%s\nEXIT\nn\n' "$d" > "$d.in"; done
# Let the writeback of the new inputs finish, so it does not run during the timings.
sync
sleep 5

# median_ratio A B: hyperfine A against B; prints "median_a median_b a/b" in milliseconds.
median_ratio() {
    hyperfine --style none --warmup 2 --runs "$runs" --export-csv "$work/times.csv" "$1" "$2" > /dev/null
    awk -F, 'NR == 2 { a = $4 } NR == 3 { b = $4 } END { printf "%.1f %.1f %.3f\n", a * 1000, b * 1000, a / b }' \
        "$work/times.csv"
}

read -r t1 w1 r1 < <(median_ratio "$lc < text.in" "wc -l text/file")
read -r t2 w2 r2 < <(median_ratio "$lc < small.in" \
    "find small -maxdepth 1 -type f -print0 | wc -l --files0-from=-")
mem=$(/usr/bin/time -f %M "$lc" < flat.in 2>&1 > /dev/null | tail -n 1)
wc_mem=$(/usr/bin/time -f %M wc -l flat/file 2>&1 > /dev/null | tail -n 1)

printf '\n%s, %s\n' "$(date +%F)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
printf '| benchmark | linecount | anchor | ratio | goal |\n|---|---|---|---|---|\n'
printf '| 1 GiB text, wc -l | %s ms | %s ms | %s | <= 0.75 |\n' "$t1" "$w1" "$r1"
printf '| 100,000 files of 1-4 KiB, `find … \| wc -l --files0-from=-` | %s ms | %s ms | %s | <= 0.72 |\n' "$t2" "$w2" "$r2"
printf '| 1 GiB without newline, peak RSS | %s KiB | %s KiB (wc) | | < 8192 KiB |\n' "$mem" "$wc_mem"

printf '\nnewline kernels, one %s KiB block (the read buffer):\n' 256
"$root/build-bench/bench/kernels_bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^(bytewise|wordwise|sse2|avx2)'

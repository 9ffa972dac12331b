#!/usr/bin/env bash
# The scaling run of bench/run.sh --scaling: time per run against the size of one file (1 MiB to
# 1 GiB) and against the number of files in one directory (1,000 to 300,000), linecount beside
# wc -l, warm and (as root) cold. Writes bench/results/scaling.csv and draws scaling.png with
# gnuplot. Usage: bench/scaling.sh LINECOUNT [RUNS] [COLD_RUNS]; BENCH_PIN (say "taskset -c 7-14")
# is put before every command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lc=$1
runs=${2:-5}
cold_runs=${3:-3}
results=$root/bench/results
mkdir -p "$results"

work=$(mktemp -d "${BENCH_TMP:-/tmp}/lc-scaling.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

sizes=(1 4 16 64 256 1024)                           # MiB
counts=(1000 3000 10000 30000 100000 300000)
echo "making inputs in $work" >&2
mkdir EXIT
# One file per size, text with lines of 0 to 80 bytes.
perl -e 'srand(1); my $c = ""; $c .= ("x" x int(rand(81))) . "\n" while length($c) < 1 << 20;
         for my $mib (@ARGV) { mkdir "size$mib"; open(my $f, ">", "size$mib/file") or die;
                               print $f $c for 1 .. $mib; }' "${sizes[@]}"
# 300,000 files of 1 to 4 KiB; the smaller directories hold hard links to the first of them.
perl -e 'srand(2); my @counts = @ARGV; my $max = $counts[-1]; mkdir "files$max";
         for my $i (1 .. $max) { my $n = 1024 + int(rand(3073)); my $s = "";
             $s .= ("y" x int(rand(81))) . "\n" while length($s) < $n;
             open(my $f, ">", sprintf("files$max/f%06d", $i)) or die; print $f substr($s, 0, $n); }
         for my $count (@counts[0 .. $#counts - 1]) { mkdir "files$count";
             link(sprintf("files$max/f%06d", $_), sprintf("files$count/f%06d", $_)) or die
                 for 1 .. $count; }' "${counts[@]}"
sync

is_root=false
[[ $(id -u) == 0 && -w /proc/sys/vm/drop_caches ]] && is_root=true
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }
if $is_root; then
    drop_caches
else
    echo "not root: the cold page cache is skipped" >&2
fi
cat size*/file > /dev/null
find files* -type f -exec cat {} + > /dev/null

# warm CMD: median seconds of RUNS runs (hyperfine, 1 warm-up).
warm() {
    hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$work/t.csv" "$1" > /dev/null
    awk -F, 'NR == 2 { print $4 }' "$work/t.csv"
}
# cold CMD: median seconds of COLD_RUNS runs, the page cache emptied before each.
cold() {
    local times=() i start
    for ((i = 0; i < cold_runs; ++i)); do
        drop_caches
        start=$(date +%s%N); bash -c "$1" > /dev/null; times+=($(( $(date +%s%N) - start )))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "%.6f\n", v[int((NR + 1) / 2)] / 1e9 }'
}

pin=${BENCH_PIN:+$BENCH_PIN }
csv=$results/scaling.csv
echo "axis,amount,program,cache,seconds" > "$csv"
measure() {  # measure AXIS AMOUNT LINECOUNT_CMD WC_CMD
    local cache
    for cache in warm cold; do
        [[ $cache == cold ]] && ! $is_root && continue
        echo "$1 $2 $cache" >&2
        echo "$1,$2,linecount,$cache,$($cache "$pin$3")" >> "$csv"
        echo "$1,$2,wc,$cache,$($cache "$pin$4")" >> "$csv"
    done
}
for mib in "${sizes[@]}"; do
    printf 'size%s\nEXIT\nn\n' "$mib" > "size$mib.in"
    measure size "$mib" "$lc < size$mib.in" "wc -l size$mib/file"
done
for count in "${counts[@]}"; do
    printf 'files%s\nEXIT\nn\n' "$count" > "files$count.in"
    measure files "$count" "$lc < files$count.in" \
        "bash -c 'find files$count -maxdepth 1 -type f -print0 | wc -l --files0-from=-'"
done

gnuplot -e "csv='$csv'; png='$results/scaling.png'; \
            subtitle='$(date +%F), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores'" \
    "$root/bench/scaling.gnuplot"

# Slopes from the two largest points of each curve: the cost of one more MiB, one more file.
echo
awk -F, 'NR > 1 { t[$1 "," $3 "," $4 "," $2] = $5; keys[$1 "," $3 "," $4] = 1 }
    END {
        for (k in keys) {
            split(k, p, ",");
            if (p[1] == "size") { a = 256; b = 1024; unit = "ms per MiB"; scale = 1000 }
            else { a = 100000; b = 300000; unit = "us per file"; scale = 1e6 }
            printf "%-5s %-9s %-4s %8.3f %s\n", p[1], p[2], p[3],
                   (t[k "," b] - t[k "," a]) / (b - a) * scale, unit
        }
    }' "$csv" | sort
echo "wrote $csv and $results/scaling.png"

#!/usr/bin/env bash
# Benchmarks linecount beside the program before (an earlier commit, built apart) and the anchors
# (GNU wc -l, ripgrep's rg -c --no-ignore '', dd iflag=direct) on inputs it makes itself, every side
# pinned to the same CPUs, in interleaved rounds; prints medians and the medians of the per-round
# ratios, with the goals.
# Usage: bench/run.sh [OPTIONS]      (needs hyperfine, perl, rg, /usr/bin/time, taskset, strace,
#                                     cc, and about 3.7 GB in BENCH_TMP, default /tmp; the cold
#                                     cases need root, which empties the page cache before each run)
#   --rounds N      warm rounds (default 5): each runs every command of a case in turn (cases of
#                   a few ms: 80 rounds for each, one run of each command a round, no shell)
#   --cold N        cold runs of each command, alternating (default 3)
#   --cpus LIST     the CPUs of every side (default 7-14, or all where there are fewer than 15)
#   --before REV    the program before (default c612b30), built into build-bench/before-REV
#   --no-before     this tree alone
#   --only KEYS     only these cases, comma-separated keys (size1 size4 size16 size64 files1000
#                   cold_files1000 small cold_small text fresh three text_cpu tmpfs mid160;
#                   sparse3 sparse6 of --sparse)
#   --sparse        three 16 GiB sparse files: first line and totals against one, and wc -l on them;
#                   and six with a few lines at their ends and a dense 64 MiB file, in one listing
#                   (the workers reach some of them), totals against wc -l on the seven, and how
#                   much the page cache grew (the cache emptied before each run, as root)
#   --dense         a text file larger than memory (memory + 8 GiB of disk, removed afterwards)
#                   against dd iflag=direct, whether a file cached before stays cached, and
#                   how much of the dense file the cache holds after each run
#   --sweep         the worker count swept on 8 CPUs and on all of them (bench/sweep.sh)
#   --scaling       draws the scaling plot again (bench/scaling.sh: about 2.5 GB more, gnuplot)
#   --all           all of the above
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds_n=5 cold_n=3 cpus="" before_rev=c612b30 sparse=false dense=false sweep=false scaling=false
only=""
while (($#)); do
    case $1 in
        --rounds) rounds_n=$2; shift ;;
        --cold) cold_n=$2; shift ;;
        --cpus) cpus=$2; shift ;;
        --before) before_rev=$2; shift ;;
        --no-before) before_rev="" ;;
        --only) only=",$2,"; shift ;;
        --sparse) sparse=true ;;
        --dense) dense=true ;;
        --sweep) sweep=true ;;
        --scaling) scaling=true ;;
        --all) sparse=true dense=true sweep=true scaling=true ;;
        *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
    shift
done
processors=$(nproc --all)
[[ -n $cpus ]] || { ((processors >= 15)) && cpus=7-14 || cpus=0-$((processors - 1)); }
pin="taskset -c $cpus"
one_cpu="taskset -c ${cpus%%[-,]*}"

echo "building this tree and ${before_rev:-nothing before}" >&2
cmake -S "$root" -B "$root/build-bench/after" -DCMAKE_BUILD_TYPE=Release -DLINECOUNT_BENCH=ON \
    -DBUILD_TESTING=OFF > /dev/null
cmake --build "$root/build-bench/after" -j6 > /dev/null
lc=$root/build-bench/after/linecount
interleave=$root/build-bench/interleave
cc -O2 -Wall -Wextra -o "$interleave" "$root/bench/interleave.c"
base=""
if [[ -n $before_rev ]]; then
    dir=$root/build-bench/before-$before_rev
    if [[ ! -x $dir/build/linecount ]]; then
        rm -rf "$dir" && mkdir -p "$dir/src"
        git -C "$root" archive "$before_rev" | tar -x -C "$dir/src"
        cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
        cmake --build "$dir/build" -j6 --target linecount > /dev/null
    fi
    base=$dir/build/linecount
fi
if $scaling; then
    BENCH_PIN="$pin" "$root/bench/scaling.sh" "$lc" 5 3
fi

work=$(mktemp -d "${BENCH_TMP:-/tmp}/lc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
source "$root/bench/lib.sh"

# True when case KEY is to run.
wanted() { [[ -z $only || $only == *",$1,"* ]]; }
echo "making inputs in $work" >&2
mkdir -p text fresh flat three mid160
for mib in 1 4 16 64; do mkdir -p "size$mib"; make_text "size$mib/file" "$mib"; done
make_text text/file 1024
for i in 1 2 3; do ln text/file "three/f$i"; done
make_files files1000 1000
if wanted small || wanted cold_small || [[ -z $only ]]; then make_files small 100000; else mkdir -p small; fi
# 160 files of 1 to 8 MiB, 720 MiB in all.
if wanted mid160; then
    for ((i = 0; i < 160; ++i)); do make_text "mid160/f$i" $(( i % 8 + 1 )); done
fi
# The 1 GiB text on tmpfs, where a hole query walks the page cache under the file's lock.
shm=""
if wanted tmpfs && [[ -d /dev/shm ]]; then
    shm=$(mktemp -d /dev/shm/lc-bench.XXXXXX)
    trap 'rm -rf "$work" "$shm"' EXIT
    cp text/file "$shm/file"
fi
perl -e 'open(my $f, ">", "flat/file") or die; my $b = "z" x (1 << 20); print $f $b for 1 .. 1024;'
# As root the inputs are read back from disk after emptying the cache (large folios), and fresh/
# is written afterwards with 64 KiB writes and left as written (small pages).
sync
$is_root && drop_caches
cat size*/file text/file flat/file > /dev/null
find files1000 small mid160 -type f -exec cat {} + > /dev/null
dd if=text/file of=fresh/file bs=64K status=none
sync
sleep 2
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# The commands of a case: this program, the one before when there is one, then the anchor. LC in
# a command stands for the program.
sides() {
    printf '%s\n' "${1//LC/$lc}"
    [[ -z $base ]] || printf '%s\n' "${1//LC/$base}"
    printf '%s\n' "$2"
}
declare -A got
warm_case() {  # warm_case KEY RUNS_A_ROUND COMMAND ANCHOR
    wanted "$1" || return 0
    local -a c
    mapfile -t c < <(sides "$3" "$4")
    echo "warm: $1" >&2
    got[$1]=$(rounds "$rounds_n" "$2" "${c[@]}")
}
# A case of runs of a few ms, where a shell and taskset started for each run weigh as much as the
# difference measured: every command started by bench/interleave.c, pinned, 80 rounds for each
# warm round asked. LC in a command stands for the program, which reads INPUT.
short_case() {  # short_case KEY INPUT ANCHOR...
    local key=$1 input=$2
    shift 2
    wanted "$key" || return 0
    local -a c=("$input" "$lc" ::)
    [[ -z $base ]] || c+=("$input" "$base" ::)
    c+=(- "$@")
    echo "warm: $key" >&2
    got[$key]=$($pin "$interleave" $((80 * rounds_n)) "${c[@]}")
}
cold_case() {  # cold_case KEY COMMAND ANCHOR
    $is_root || return 0
    wanted "$1" || return 0
    local -a c
    mapfile -t c < <(sides "$2" "$3")
    echo "cold: $1" >&2
    got[$1]=$(cold "$cold_n" "${c[@]}")
}

for mib in 1 4 16 64; do
    short_case "size$mib" "$(dialogue_input "$work/size$mib")" wc -l "size$mib/file"
done
short_case files1000 "$(dialogue_input "$work/files1000")" rg -c --no-ignore '' files1000
rg="rg -c --no-ignore ''"
cold_case cold_files1000 "$pin LC < $work/files1000.in" "$pin $rg files1000"
warm_case small 3 "$pin LC < $(dialogue_input "$work/small")" "$pin $rg small"
cold_case cold_small "$pin LC < $work/small.in" "$pin $rg small"
warm_case text 5 "$pin LC < $(dialogue_input "$work/text")" "$pin wc -l text/file"
warm_case fresh 5 "$pin LC < $(dialogue_input "$work/fresh")" "$pin wc -l fresh/file"
warm_case three 3 "$pin LC < $(dialogue_input "$work/three")" "$pin wc -l three/f1 three/f2 three/f3"
warm_case text_cpu 3 "$one_cpu LC < $work/text.in" "$one_cpu wc -l text/file"
[[ -z $shm ]] || warm_case tmpfs 5 "$pin LC < $(dialogue_input "$shm")" "$pin wc -l $shm/file"
warm_case mid160 3 "$pin LC < $(dialogue_input "$work/mid160")" "$pin wc -l mid160/*"
dialogue_input "$work/flat" > /dev/null

# Writes to standard output in a run of the 100,000 files (the dialogue's thread alone).
writes() { strace -c -e trace=write -o "$work/strace.txt" "$1" < small.in > /dev/null 2>&1
           awk '$NF == "write" { print $4 }' "$work/strace.txt"; }
peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -n 1; }
if [[ -z $only ]]; then
    for p in "$lc" $base; do
        got[writes_$p]=$(writes "$p")
        got[mem_$p]="$(peak "$p" < flat.in) $(peak "$p" < small.in)"
    done
    wc_mem=$(peak wc -l flat/file)
fi

# sparse: three 16 GiB files of holes, and one. Each run, the cache emptied first as root: one file
# to its totals, then the three to their first line and to their totals, for each program; then
# wc -l on the three. Prints the medians and the worst runs.
if $sparse; then
    echo "sparse: $cold_n runs" >&2
    mkdir -p sparse1 sparse3
    truncate -s 16G sparse1/f
    for i in 1 2 3; do truncate -s 16G "sparse3/f$i"; done
    dialogue_input "$work/sparse1" > /dev/null
    dialogue_input "$work/sparse3" > /dev/null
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
    : > sparse.txt
    for ((i = 0; i < cold_n; ++i)); do
        wanted sparse3 || break
        line=""
        for p in "$lc" $base; do
            $is_root && drop_caches
            read -r _ one < <(seconds_to_lines "$pin $p" sparse1.in)
            $is_root && drop_caches
            read -r first totals < <(seconds_to_lines "$pin $p" sparse3.in)
            line+="$one $first $totals "
        done
        $is_root && drop_caches
        start=$(date +%s%N)
        $pin wc -l sparse3/f1 sparse3/f2 sparse3/f3 > /dev/null
        line+="$(( ($(date +%s%N) - start) / 1000000 ))"
        echo "$line" >> sparse.txt
    done
    rm -rf sparse1 sparse3
    # Six with a few lines at their ends and a dense file, listed together: seconds to the totals,
    # and the page cache's growth in MiB (Cached of /proc/meminfo), for each program and wc -l.
    mkdir -p sparse6
    for i in 1 2 3 4 5 6; do truncate -s 16G "sparse6/s$i"; printf 'end\nof\nit\n' >> "sparse6/s$i"; done
    make_text sparse6/dense 64
    dialogue_input "$work/sparse6" > /dev/null
    cached_mib() { awk '/^Cached:/ { print int($2 / 1024) }' /proc/meminfo; }
    : > sparse6.txt
    for ((i = 0; i < cold_n; ++i)); do
        wanted sparse6 || break
        line=""
        for command in "$pin $lc < sparse6.in" ${base:+"$pin $base < sparse6.in"} \
            "$pin wc -l sparse6/*"; do
            $is_root && drop_caches
            before_mib=$(cached_mib)
            start=$(date +%s%N)
            bash -c "$command" > /dev/null 2>&1
            line+="$(( ($(date +%s%N) - start) / 1000000 )) $(( $(cached_mib) - before_mib )) "
        done
        echo "$line" >> sparse6.txt
    done
    rm -rf sparse6
fi

# dense: one text file larger than the memory, cache emptied before each run, against dd reading
# it with O_DIRECT; a file cached before each run, and the dense file, are looked at (fincore)
# after each run.
if $dense; then
    mem_kib=$(awk '/^MemTotal/ { print $2 }' /proc/meminfo)
    dense_mib=$(( mem_kib / 1024 + 8192 ))
    free_mib=$(df -m --output=avail "$work" | tail -n 1)
    if ! $is_root; then
        echo "dense: skipped, emptying the page cache needs root" >&2
    elif (( free_mib < dense_mib + 4096 )); then
        echo "dense: skipped, $dense_mib MiB needed and $free_mib free in $work" >&2
    else
        echo "dense: writing $dense_mib MiB, $cold_n runs" >&2
        mkdir -p dense
        for ((m = 0; m < dense_mib / 1024; ++m)); do cat text/file; done > dense/file
        make_text cached 64
        dialogue_input "$work/dense" > /dev/null
        : > dense.txt
        for ((i = 0; i < cold_n; ++i)); do
            line=""
            for command in "$pin $lc < dense.in" ${base:+"$pin $base < dense.in"} \
                "$pin dd if=dense/file of=/dev/null bs=4M iflag=direct"; do
                drop_caches
                cat cached > /dev/null
                start=$(date +%s%N)
                bash -c "$command" > /dev/null 2>&1
                line+="$(( ($(date +%s%N) - start) / 1000000 )) "
                line+="$(fincore -nb -o RES cached | tr -d ' ') "
                line+="$(fincore -nb -o RES dense/file | tr -d ' ') "
            done
            echo "$line" >> dense.txt
        done
        rm -rf dense
    fi
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

printf '\n%s, %s, %s CPUs (every side on CPUs %s), %s; load average %s before, %s after (the machine may be shared)\n' \
    "$(date -u '+%F %H:%M UTC')" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')" \
    "$processors" "$cpus" "$(uname -sr)" "$load_before" "$load_after"
printf '%s warm rounds, %s cold runs of each command; medians, and medians of the per-round ratios\n' \
    "$rounds_n" "$cold_n"
header='| case | page cache | anchor | linecount | ratio |'
[[ -n $base ]] && header+=" before ($before_rev) | ratio |"
header+=' goal |'
printf '\n%s\n%s\n' "$header" "$(sed 's/[^|]\+/---/g' <<<"$header")"
row() {  # row NAME "PAGE CACHE" KEY GOAL
    local -a v
    read -r -a v <<<"${got[$3]:-}"
    ((${#v[@]})) || return 0
    local line="| $1 | $2 | ${v[0]} ms | ${v[1]} ms | ${v[2]} |"
    [[ -n $base ]] && line+=" ${v[3]} ms | ${v[4]} |"
    printf '%s %s |\n' "$line" "$4"
}
for mib in 1 4 16 64; do
    row "one file of $mib MiB, \`wc -l\`" warm "size$mib" "$( ((mib <= 16)) && echo '<= 1.0')"
done
row '1,000 files of 1-4 KiB, `rg`' warm files1000 '<= 0.6'
row '1,000 files of 1-4 KiB, `rg`' cold cold_files1000 '<= 1.0'
row '100,000 files of 1-4 KiB, `rg`' warm small '<= 0.55'
row '100,000 files of 1-4 KiB, `rg`' cold cold_small '<= 0.5'
row '1 GiB text, `wc -l`' 'warm, read back' text '<= 0.16'
row '1 GiB text, `wc -l`' 'warm, just written' fresh '<= 0.16'
row 'three names of the 1 GiB text, `wc -l` on the three' warm three '<= 0.16'
row "1 GiB text on one CPU (\`$one_cpu\`)" warm text_cpu '<= 0.44'
row '1 GiB text on tmpfs, `wc -l`' warm tmpfs '<= 0.2'
row '160 files of 1-8 MiB, `wc -l` on them' warm mid160 '<= 0.85 x before'

if [[ -z $only ]]; then
    printf '\n| program | writes, 100,000 files | peak RSS, 1 GiB without newline | peak RSS, 100,000 entries |\n|---|---|---|---|\n'
    for p in "$lc" $base; do
        read -r -a m <<<"${got[mem_$p]}"
        printf '| %s | %s | %s KiB | %s KiB |\n' "$([[ $p == "$lc" ]] && echo linecount || echo before)" \
            "${got[writes_$p]}" "${m[0]}" "${m[1]}"
    done
    printf '| `wc -l` | | %s KiB | |\n' "$wc_mem"
    echo 'goal: peak RSS < 8192 KiB'
fi

if [[ -s $work/sparse.txt ]]; then
    printf '\nsparse files of 16 GiB, %s runs, seconds (medians, worst in brackets); goals: three, totals <= 0.05 x `wc -l` on them; first line <= 1.5 x one file\n' "$cold_n"
    printf '| program | one, totals | three, first line | three, totals | first line / one | totals / one | totals / `wc -l` |\n|---|---|---|---|---|---|---|\n'
    k=0
    for p in "$lc" $base; do
        awk -v k="$k" -v name="$([[ $p == "$lc" ]] && echo linecount || echo before)" '
            { one[NR] = $(k + 1); first[NR] = $(k + 2); total[NR] = $(k + 3); wc[NR] = $NF / 1000 }
            function med(a, n,   i, j, t, s) { for (i = 1; i <= n; ++i) s[i] = a[i];
                for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (s[j] < s[i]) { t = s[i]; s[i] = s[j]; s[j] = t }
                return s[int((n + 1) / 2)] }
            function most(a, n,   i, m) { m = a[1]; for (i = 2; i <= n; ++i) if (a[i] > m) m = a[i]; return m }
            END { n = NR; for (i = 1; i <= n; ++i) { r1[i] = first[i] / one[i]; r2[i] = total[i] / one[i]; r3[i] = total[i] / wc[i] }
                printf "| %s | %.2f (%.2f) | %.2f (%.2f) | %.2f (%.2f) | %.2f (%.2f) | %.2f (%.2f) | %.3f (%.3f) |\n", name,
                    med(one, n), most(one, n), med(first, n), most(first, n), med(total, n), most(total, n),
                    med(r1, n), most(r1, n), med(r2, n), most(r2, n), med(r3, n), most(r3, n) }' "$work/sparse.txt"
        k=$((k + 3))
    done
    printf '`wc -l` on the three: %s s (median)\n' "$(awk '{ print $NF / 1000 }' "$work/sparse.txt" | median)"
fi

if [[ -s $work/sparse6.txt ]]; then
    printf '\nsix sparse files of 16 GiB, a few lines at their ends, and a dense 64 MiB file in one listing, %s runs; seconds to the totals and page cache growth in MiB (medians, worst in brackets); goals: <= 0.05 x `wc -l`, growth < 256 MiB\n' "$cold_n"
    printf '| program | seconds | ratio to `wc -l` | cache growth, MiB |\n|---|---|---|---|\n'
    n=$([[ -n $base ]] && echo 3 || echo 2)
    for ((k = 1; k <= n; ++k)); do
        name=$([[ $k == 1 ]] && echo linecount || { [[ $k == "$n" ]] && echo '`wc -l`' || echo before; })
        printf '| %s | %s (%s) | %s | %s (%s) |\n' "$name" \
            "$(awk -v k="$k" '{ print $(2 * k - 1) / 1000 }' "$work/sparse6.txt" | median)" \
            "$(awk -v k="$k" '{ print $(2 * k - 1) / 1000 }' "$work/sparse6.txt" | sort -g | tail -n 1)" \
            "$(awk -v k="$k" -v n="$n" '{ print $(2 * k - 1) / $(2 * n - 1) }' "$work/sparse6.txt" | median)" \
            "$(awk -v k="$k" '{ print $(2 * k) }' "$work/sparse6.txt" | median)" \
            "$(awk -v k="$k" '{ print $(2 * k) }' "$work/sparse6.txt" | sort -g | tail -n 1)"
    done
fi

if [[ -s $work/dense.txt ]]; then
    printf '\na dense text file of %s MiB (memory %s MiB), cache emptied before each of %s runs; seconds, medians; goal <= 1.15 x dd, the 64 MiB file cached before each run still cached after\n' \
        "$dense_mib" "$(( mem_kib / 1024 ))" "$cold_n"
    printf '| program | seconds | ratio to dd | the cached file after, bytes resident (of 67108864), least | the dense file after, MiB resident, most |\n|---|---|---|---|---|\n'
    n=$([[ -n $base ]] && echo 3 || echo 2)
    for ((k = 1; k <= n; ++k)); do
        name=$([[ $k == 1 ]] && echo linecount || { [[ $k == "$n" ]] && echo 'dd iflag=direct' || echo before; })
        printf '| %s | %s | %s | %s | %s |\n' "$name" \
            "$(awk -v k="$k" '{ print $(3 * k - 2) / 1000 }' "$work/dense.txt" | median)" \
            "$(awk -v k="$k" -v n="$n" '{ print $(3 * k - 2) / $(3 * n - 2) }' "$work/dense.txt" | median)" \
            "$(awk -v k="$k" '{ print $(3 * k - 1) }' "$work/dense.txt" | sort -g | head -n 1)" \
            "$(awk -v k="$k" '{ print int($(3 * k) / 1048576) }' "$work/dense.txt" | sort -g | tail -n 1)"
    done
fi

if $sweep; then
    work=$work "$root/bench/sweep.sh" "$lc" "$cpus" "$(( $($pin nproc) + 4 ))" 3
    work=$work "$root/bench/sweep.sh" "$lc" "0-$((processors - 1))" "$processors" 3
fi

printf '\nnewline kernels, one %s KiB block (the read buffer):\n' 128
"$root/build-bench/after/bench/kernels_bench" --benchmark_min_time=0.2 2>/dev/null |
    grep -E '^(bytewise|wordwise|sse2|avx2)' || true

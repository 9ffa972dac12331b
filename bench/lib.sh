# Shared by the benchmark scripts: the inputs, interleaved warm rounds, cold runs and medians.
# Sourced; `work` is the directory of the inputs, made by the caller and removed by it.

is_root=false
[[ $(id -u) == 0 && -w /proc/sys/vm/drop_caches ]] && is_root=true
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", v[int((NR + 1) / 2)] }'; }

# make_text FILE MIB: text of lines 0 to 80 bytes long, the same 1 MiB block MIB times.
make_text() {
    perl -e 'srand(1); my $c = ""; $c .= ("x" x int(rand(81))) . "\n" while length($c) < 1 << 20;
             open(my $f, ">", $ARGV[0]) or die; print $f substr($c, 0, 1 << 20) for 1 .. $ARGV[1];' \
        "$1" "$2"
}

# make_files DIR COUNT: COUNT files of 1 to 4 KiB of text.
make_files() {
    mkdir -p "$1"
    perl -e 'srand(2); my ($dir, $count) = @ARGV; for my $i (1 .. $count) {
                 my $n = 1024 + int(rand(3073)); my $s = "";
                 $s .= ("y" x int(rand(81))) . "\n" while length($s) < $n;
                 open(my $f, ">", sprintf("%s/f%06d.txt", $dir, $i)) or die;
                 print $f substr($s, 0, $n); }' "$1" "$2"
}

# dialogue_input DIR: the typed lines that list DIR, then EXIT (an empty directory here).
dialogue_input() {
    mkdir -p "$work/EXIT"
    printf '%s\nEXIT\nn\n' "$1" > "$work/$(basename "$1").in"
    echo "$work/$(basename "$1").in"
}

# rounds ROUNDS RUNS COMMAND...: ROUNDS rounds, each running every command RUNS times (hyperfine,
# one warm-up) one after the other, so a change of the machine's load moves them all. The last
# command is the anchor. Prints, in ms, the anchor's median over the rounds, then for each other
# command its median and the median of its per-round ratios to the anchor (of the rounds' medians).
rounds() {
    local rounds=$1 runs=$2
    shift 2
    local n=$(( $# - 1 )) i k
    : > "$work/rounds.txt"
    for ((i = 0; i < rounds; ++i)); do
        hyperfine --style none --warmup 1 --runs "$runs" --export-csv "$work/times.csv" "$@" \
            > /dev/null 2>&1
        awk -F, -v n="$n" 'NR > 1 { t[NR - 1] = $4 }
            END { printf "%s", t[n + 1] * 1000;
                  for (k = 1; k <= n; ++k) printf " %s %s", t[k] * 1000, t[k] / t[n + 1]; print "" }' \
            "$work/times.csv" >> "$work/rounds.txt"
    done
    local out=""
    for ((k = 1; k <= 2 * n + 1; ++k)); do
        out+="$(awk -v c="$k" '{ print $c }' "$work/rounds.txt" | median) "
    done
    echo "$out"
}

# cold RUNS COMMAND...: RUNS rounds of every command in turn, the page cache emptied before each
# run; prints as rounds does.
cold() {
    local runs=$1
    shift
    local n=$(( $# - 1 )) i k start line
    : > "$work/cold.txt"
    for ((i = 0; i < runs; ++i)); do
        line=""
        for ((k = 1; k <= $# ; ++k)); do
            drop_caches
            start=$(date +%s%N)
            bash -c "${!k}" > /dev/null 2>&1
            line+="$(( ($(date +%s%N) - start) / 1000 )) "
        done
        echo "$line" >> "$work/cold.txt"
    done
    local out
    out="$(awk -v c=$(( n + 1 )) '{ print $c / 1000 }' "$work/cold.txt" | median) "
    for ((k = 1; k <= n; ++k)); do
        out+="$(awk -v c="$k" '{ print $c / 1000 }' "$work/cold.txt" | median) "
        out+="$(awk -v c="$k" -v a=$(( n + 1 )) '{ print $c / $a }' "$work/cold.txt" | median) "
    done
    echo "$out"
}

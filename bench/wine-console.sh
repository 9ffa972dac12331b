#!/usr/bin/env bash
# A check by hand of the Windows build's console output under Wine: one listing of 529 small
# files written to the console (a pseudo-terminal, in tmux) and to a file, 3 rounds, for each
# program given; prints the milliseconds and console / file. Goal: console <= 2 x file.
# Usage: bench/wine-console.sh LINECOUNT.EXE [BEFORE.EXE]   (needs wine and tmux)
set -euo pipefail
work=$(mktemp -d "${BENCH_TMP:-/tmp}/lc-wine.XXXXXX")
trap 'tmux kill-session -t "lc-wine-$$" 2> /dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/EXIT"
perl -e 'for my $i (1 .. 529) { open(my $f, ">", sprintf("%s/src/file%03d.txt", $ARGV[0], $i)) or die;
         print $f "line\n" x (1 + $i % 40); }' "$work"
printf 'src\nEXIT\nn\nk' > "$work/in.txt"
cat > "$work/run.sh" <<RUN
export WINEDEBUG=-all
cd "$work"
for round in 1 2 3; do
    for exe in $(printf '%q ' "$@"); do
        s=\$(date +%s%N); wine "\$exe" < in.txt; e=\$(date +%s%N)
        echo "\$exe console \$(( (e - s) / 1000000 ))" >> times.txt
        s=\$(date +%s%N); wine "\$exe" < in.txt > out.txt; e=\$(date +%s%N)
        echo "\$exe file \$(( (e - s) / 1000000 ))" >> times.txt
    done
done
echo done >> times.txt
RUN
tmux new-session -d -s "lc-wine-$$" -x 160 -y 50 "bash $work/run.sh"
for ((i = 0; i < 600; ++i)); do
    grep -qx done "$work/times.txt" 2> /dev/null && break
    sleep 1
done
grep -v '^done$' "$work/times.txt"
awk '$2 == "console" { c[$1] = c[$1] " " $3 } $2 == "file" { f[$1] = f[$1] " " $3 }
     END { for (p in c) printf "%s: console ms%s; file ms%s\n", p, c[p], f[p] }' "$work/times.txt"

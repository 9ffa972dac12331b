# Draws bench/results/scaling.csv: time per run against input size and number of files, log axes.
# gnuplot -e "csv='...'; png='...'; subtitle='...'" bench/scaling.gnuplot
set datafile separator ","
set terminal pngcairo size 1400,560 font ",11"
set output png
set multiplot layout 1,2 title "linecount beside wc -l, median time per run (".subtitle.")"
set logscale xy
set grid
set key top left
set ylabel "seconds"
# The rows of one curve: axis, program and cache match.
curve(axis, program, cache) = sprintf("< awk -F, '$1 == \"%s\" && $3 == \"%s\" && $4 == \"%s\"' %s", axis, program, cache, csv)
set title "one file"
set xlabel "file size (MiB)"
set xrange [0.8:1300]
set yrange [0.001:1]
plot curve("size", "linecount", "warm") using 2:5 with linespoints lw 2 lc rgb "#1f77b4" title "linecount, warm", \
     curve("size", "wc", "warm") using 2:5 with linespoints lw 2 lc rgb "#d62728" title "wc -l, warm", \
     curve("size", "linecount", "cold") using 2:5 with linespoints lw 2 dt 2 lc rgb "#1f77b4" title "linecount, cold", \
     curve("size", "wc", "cold") using 2:5 with linespoints lw 2 dt 2 lc rgb "#d62728" title "wc -l, cold"
set title "files of 1-4 KiB in one directory"
set xlabel "number of files"
set xrange [800:400000]
set yrange [0.005:50]
plot curve("files", "linecount", "warm") using 2:5 with linespoints lw 2 lc rgb "#1f77b4" title "linecount, warm", \
     curve("files", "wc", "warm") using 2:5 with linespoints lw 2 lc rgb "#d62728" title "find | wc -l --files0-from=-, warm", \
     curve("files", "linecount", "cold") using 2:5 with linespoints lw 2 dt 2 lc rgb "#1f77b4" title "linecount, cold", \
     curve("files", "wc", "cold") using 2:5 with linespoints lw 2 dt 2 lc rgb "#d62728" title "find | wc -l, cold"
unset multiplot

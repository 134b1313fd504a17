# Draws the benchmark's cost-against-size chart as SVG on standard output.
# `data` names the folder of <platform>-<operation>-<axis>.dat files that
# scripts/bench.sh makes: size, operation and floor in microseconds.
set terminal svg size 1300,560 dynamic font "sans,12" background "white"
set multiplot layout 1,2
set logscale xy
set format x "10^{%T}"
set format y "10^{%T}"
set ylabel "microseconds per call"
set grid xtics ytics mxtics mytics lc rgb "#e0e0e0"
set key box opaque font ",10"

file(platform, operation, axis) = sprintf("%s/%s-%s-%s.dat", data, platform, operation, axis)
set style line 1 lc rgb "#1f77b4" lw 2 pt 7 ps 0.6
set style line 2 lc rgb "#d62728" lw 2 pt 5 ps 0.6
set style line 3 lc rgb "#2ca02c" lw 2 pt 9 ps 0.7

set title 'By value size (ten settings, one of them that size)'
set key bottom right
set xlabel "value size in bytes"
plot file("native", "get_value", "value_bytes") using 1:2 with linespoints ls 1 title 'get\_value, native', \
     file("windows", "get_value", "value_bytes") using 1:2 with linespoints ls 1 dt 2 title 'get\_value, Wine', \
     file("native", "get_value", "value_bytes") using 1:3 with lines ls 1 lw 1 dt 3 title 'its floor, native', \
     file("native", "update", "value_bytes") using 1:2 with linespoints ls 2 title 'update, native', \
     file("windows", "update", "value_bytes") using 1:2 with linespoints ls 2 dt 2 title 'update, Wine', \
     file("native", "update", "value_bytes") using 1:3 with lines ls 2 lw 1 dt 3 title 'its floor, native'

set title 'By settings count (values of 16 bytes)'
set key top left
set xlabel "settings"
plot file("native", "get_value", "settings") using 1:2 with linespoints ls 1 title 'get\_value, native', \
     file("windows", "get_value", "settings") using 1:2 with linespoints ls 1 dt 2 title 'get\_value, Wine', \
     file("native", "get_values", "settings") using 1:2 with linespoints ls 3 title 'get\_values, native', \
     file("windows", "get_values", "settings") using 1:2 with linespoints ls 3 dt 2 title 'get\_values, Wine', \
     file("native", "get_values", "settings") using 1:3 with lines ls 3 lw 1 dt 3 title 'its floor, native', \
     file("native", "update", "settings") using 1:2 with linespoints ls 2 title 'update, native', \
     file("windows", "update", "settings") using 1:2 with linespoints ls 2 dt 2 title 'update, Wine', \
     file("native", "update", "settings") using 1:3 with lines ls 2 lw 1 dt 3 title 'its floor, native'
unset multiplot

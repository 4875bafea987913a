# The plot of benchmark 3: list size against time, both on logarithmic axes, where a
# straight line of slope 1 is linear growth. Called with data='...' and out='...'.
set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output out
set title "relayprober: proxy list size against time (log-log: a slope of one is linear growth)"
set xlabel "proxies in the list"
set ylabel "time per operation (ms)"
set logscale xy
set format x "%.0f"
set grid
set key top left
set yrange [0.0005:*]
set xrange [700:140000]
plot data using 1:2 with linespoints lw 2 title "bare XML parse (toolkit)", \
     data using 1:3 with linespoints lw 2 title "read and show (List page)", \
     data using 1:4 with linespoints lw 2 title "  of which filling the rows", \
     data using 1:5 with linespoints lw 2 title "write from the List page", \
     data using 1:6 with linespoints lw 2 title "delete row 0 and undo", \
     data using 1:7 with linespoints lw 2 title "mark the last row", \
     data using 1:8 with linespoints lw 1 dt 2 lc "gray40" title "copy of the file's bytes (the machine)"

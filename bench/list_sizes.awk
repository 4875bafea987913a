# The list benchmarks of the figures as a table for gnuplot: one line per list size,
# one column per operation, in milliseconds.
$1 ~ /^list\// {
    split($1, part, "/")
    ms[part[3], part[2]] = $2 / 1000
    if (!(part[3] in seen)) {
        seen[part[3]] = 1
        sizes[++count] = part[3] + 0
    }
}
END {
    split("parse read_show fill write delete_undo mark_last copy_bytes", op, " ")
    print "# proxies  parse  read_show  fill  write  delete_undo  mark_last  copy_bytes  (ms)"
    for (i = 1; i <= count; i++)
        for (j = i + 1; j <= count; j++)
            if (sizes[j] < sizes[i]) {
                t = sizes[i]; sizes[i] = sizes[j]; sizes[j] = t
            }
    for (i = 1; i <= count; i++) {
        line = sizes[i]
        for (k = 1; k <= 7; k++)
            line = line " " ((sizes[i], op[k]) in ms ? ms[sizes[i], op[k]] : "NaN")
        print line
    }
}

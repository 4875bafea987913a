# Google Benchmark's CSV output as "name value" lines: the median of every benchmark
# in microseconds, then its counters as name/counter.
BEGIN { FS = "," }
FNR == 1 { header = 0 }
/^name,/ {
    header = 1
    for (i = 1; i <= NF; i++) {
        title = $i
        gsub(/"/, "", title)
        column[title] = i
        heading[i] = title
    }
    next
}
!header { next }
{
    name = $1
    gsub(/"/, "", name)
    # Manual time: a benchmark that times each iteration itself.
    if (name !~ /\/(real|manual)_time_median$/)
        next
    sub(/\/(real|manual)_time_median$/, "", name)
    unit = $column["time_unit"]
    factor = unit == "ns" ? 0.001 : unit == "ms" ? 1000 : unit == "s" ? 1000000 : 1
    printf "%s %.3f\n", name, $column["real_time"] * factor
    for (i = column["error_message"] + 1; i <= NF; i++)
        if ($i != "")
            printf "%s/%s %s\n", name, heading[i], $i
}

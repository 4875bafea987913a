# The table of one benchmark run, from the "name value" figures (times in
# microseconds, memory in kB): every goal with the two figures it compares, their
# ratio and whether it is met; then every list size.
{ v[$1] = $2 }

function time_text(us) {
    if (us == "") return "-"
    if (us < 1000) return sprintf("%.0f us", us)
    if (us < 10000) return sprintf("%.2f ms", us / 1000)
    if (us < 1000000) return sprintf("%.0f ms", us / 1000)
    return sprintf("%.2f s", us / 1000000)
}
function mem_text(kb) { return kb == "" ? "-" : sprintf("%.1f MB", kb / 1024) }
function have(a, b) { return (a in v) && (b in v) && v[b] > 0 }
# The goals' rows are kept until all are known, so that each column is as wide as
# its widest cell.
function row(part, what, value, against, reference, ratio, goal, met) {
    rows++
    cell[rows, 1] = part; cell[rows, 2] = what; cell[rows, 3] = value; cell[rows, 4] = against
    cell[rows, 5] = reference; cell[rows, 6] = ratio; cell[rows, 7] = goal; cell[rows, 8] = met
    for (c = 1; c <= 8; c++)
        if (length(cell[rows, c]) > width[c])
            width[c] = length(cell[rows, c])
}
function print_rows(    r, c, line) {
    for (r = 1; r <= rows; r++) {
        line = ""
        for (c = 1; c < 8; c++)
            line = line sprintf("%-" width[c] "s ", cell[r, c])
        line = line cell[r, 8]
        sub(/ +$/, "", line)
        print line
    }
}
# A goal "a / b at most limit".
function ratio_row(part, what, a, against, b, limit, fmt) {
    if (!have(a, b)) {
        row(part, what, "-", against, "-", "-", "<= " limit, "not measured")
        return
    }
    r = v[a] / v[b]
    row(part, what, time_text(v[a]), against, time_text(v[b]), sprintf(fmt, r), "<= " limit, r <= limit ? "yes" : "NO")
}

END {
    row("#", "measured", "value", "compared with", "value", "ratio", "goal", "met")
    ratio_row(1, "one exchange, timed on the connection's event loop", "exchange/program", "plain POSIX-socket client", "exchange/posix", 1.25, "%.2f")
    ratio_row(1, "one exchange, timed on the connection's event loop", "exchange/program", "libcurl through the peer", "exchange/libcurl", 1.00, "%.2f")
    ratio_row(1, "one HTTPS exchange, timed on the connection's event loop", "exchange_https/program", "bare OpenSSL client", "exchange_https/openssl", 1.25, "%.2f")
    ratio_row(1, "one HTTPS exchange, timed on the connection's event loop", "exchange_https/program", "libcurl through the peer", "exchange_https/libcurl", 1.00, "%.2f")
    ratio_row(2, "whole Send, 10,000 rows, hand-off to and from the window included", "send/whole/10000", "one exchange (1)", "exchange/program", 2.00, "%.1f")
    ratio_row(3, "read and show 100,000 proxies", "list/read_show/100000", "bare XML parse, same file", "list/parse/100000", 5, "%.2f")
    ratio_row(3, "read and show, 100,000", "list/read_show/100000", "10,000 proxies", "list/read_show/10000", 12, "%.1f")
    ratio_row(3, "import text list and show, 100,000", "list/import_show/100000", "read and show, same proxies", "list/read_show/100000", 2, "%.2f")
    ratio_row(3, "write, 100,000", "list/write/100000", "10,000 proxies", "list/write/10000", 12, "%.1f")
    ratio_row(3, "delete row 0 and undo, 100,000", "list/delete_undo/100000", "10,000 proxies", "list/delete_undo/10000", 12, "%.1f")
    ratio_row(3, "mark the last row, 100,000", "list/mark_last/100000", "10,000 proxies", "list/mark_last/10000", 12, "%.1f")
    ratio_row(4, "start, no default.xml", "start/empty", "empty frame (floor)", "start/floor", 1.30, "%.2f")
    ratio_row(4, "start, 10,000 proxies", "start/list10k", "start, no default.xml", "start/empty", 2.00, "%.2f")
    ratio_row(5, "Data page 10 MB, load and send", "data/load_send/10000000", "bare text control, set and get", "data/floor/10000000", 1.2, "%.2f")
    # The benchmark stops with an error, and so the whole run, unless the peer received
    # exactly the request the Data page makes; a figure means the bytes were checked.
    exact = ("data/load_send/1000000" in v) && ("data/load_send/10000000" in v)
    row(5, "wire bytes, 1 MB and 10 MB", exact ? "exact" : "-", "", "", "", "exact", exact ? "yes" : "not measured")
    # 7: the list check. The dead list has a bound, not a second measurement.
    if (have("check/dead", "check/dead_bound")) {
        limit = 1.2 * v["check/dead_bound"] + 500000
        row(7, "dead list, 2,000 rows, 500 at once", time_text(v["check/dead"]), "bound ceil(2000/500) x 1 s",
            time_text(v["check/dead_bound"]), sprintf("%.2f", v["check/dead"] / v["check/dead_bound"]),
            "<= 1.2+0.5s", v["check/dead"] <= limit ? "yes" : "NO")
    }
    if (have("check/curl10k", "check/live")) {
        r = v["check/curl10k"] / v["check/live"]
        row(7, "live list, 10,000 rows", time_text(v["check/live"]), "xargs -P 256 curl -x (1,000 x 10)",
            time_text(v["check/curl10k"]), sprintf("%.0fx", r), ">= 20x", r >= 20 ? "yes" : "NO")
    }
    # The live list's ratio is the median of interleaved pairs, where the run gives it.
    if (have("check/live", "check/bare") && ("check/live_ratio" in v)) {
        r = v["check/live_ratio"]
        row(7, "live list, 10,000 rows", time_text(v["check/live"]), "bare non-blocking client",
            time_text(v["check/bare"]), sprintf("%.2f", r), "<= 1.25", r <= 1.25 ? "yes" : "NO")
    } else
        ratio_row(7, "live list, 10,000 rows", "check/live", "bare non-blocking client", "check/bare", 1.25, "%.2f")
    ratio_row(7, "live HTTPS list, 2,000 rows", "check_https/live", "bare non-blocking OpenSSL", "check_https/bare", 1.50, "%.2f")
    ratio_row(7, "kind detection, 2,000 mixed rows", "check_detect/detect", "the same rows, kinds given", "check_detect/given", 1.50, "%.2f")
    # For users, no goal: what curl costs for the same rows.
    if (have("check_https/curl2k", "check_https/live"))
        row(7, "live HTTPS list, 2,000 rows", time_text(v["check_https/live"]), "xargs -P 256 curl -x (500 x 4)",
            time_text(v["check_https/curl2k"]), sprintf("%.0fx", v["check_https/curl2k"] / v["check_https/live"]), "-", "")
    w = "check_window/10000/late_p99_us"
    if (w in v)
        row(7, "window timer late, live check 10,000", time_text(v[w]), "10 ms timer, 99th percentile", "", "",
            "<= 50 ms", v[w] <= 50000 ? "yes" : "NO")
    w = "check_window_https/2000/late_p99_us"
    if (w in v)
        row(7, "window timer late, HTTPS check 2,000", time_text(v[w]), "10 ms timer, 99th percentile", "", "",
            "<= 50 ms", v[w] <= 50000 ? "yes" : "NO")
    if ("check/rss_added" in v)
        row(7, "peak memory added, 100,000 rows", mem_text(v["check/rss_added"]), "", "", "",
            "<= 60 MB", v["check/rss_added"] <= 60 * 1024 ? "yes" : "NO")
    if (have("rss/empty", "rss/floor")) {
        r = v["rss/empty"] / v["rss/floor"]
        row(6, "peak memory, idle", mem_text(v["rss/empty"]), "empty frame (floor)", mem_text(v["rss/floor"]),
            sprintf("%.2f", r), "<= 1.20", r <= 1.2 ? "yes" : "NO")
    }
    if ("rss/check100k" in v)
        row(6, "peak memory of --check, 100,000 rows", mem_text(v["rss/check100k"]), "", "", "",
            "<= 150 MB", v["rss/check100k"] <= 150 * 1024 ? "yes" : "NO")
    if (have("rss/list100k", "rss/empty")) {
        d = (v["rss/list100k"] - v["rss/empty"]) / 1024
        row(6, "peak memory, 100,000 proxies", mem_text(v["rss/list100k"]), "idle", mem_text(v["rss/empty"]),
            sprintf("+%.0f MB", d), "<= +100 MB", d <= 100 ? "yes" : "NO")
    }

    print_rows()

    print ""
    printf "%-30s %12s %12s %12s %10s\n", "list operation", "1,000", "10,000", "100,000", "100k/10k"
    split("copy_bytes parse read_show fill import_show write store delete_undo mark_last", op, " ")
    split("copy of the file's bytes|bare XML parse|read and show|  of which filling the rows|import text list and show|write|  of which storing the rows|delete row 0 and undo|mark the last row", title, "|")
    for (k = 1; k <= 9; k++) {
        a = "list/" op[k] "/1000"; b = "list/" op[k] "/10000"; c = "list/" op[k] "/100000"
        printf "%-30s %12s %12s %12s %10s\n", title[k], time_text(v[a]), time_text(v[b]), time_text(v[c]),
            have(c, b) ? sprintf("%.1f", v[c] / v[b]) : "-"
    }

    print ""
    printf "%-44s %12s\n", "whole Send, 10,000 rows", time_text(v["send/whole/10000"])
    printf "%-44s %12s\n", "  DoSend to its end, without the click", time_text(v["send/do_send/10000"])
    printf "%-44s %12s\n", "blocking Send from another thread", time_text(v["exchange/program_blocking"])
    printf "%-44s %12s\n", "one exchange, timed on the connection's loop", time_text(v["exchange/program"])
    printf "%-44s %12s\n", "  plain client, on an event loop's thread", time_text(v["exchange/posix_on_loop"])
    printf "%-44s %12s\n", "  plain client, on the benchmark's thread", time_text(v["exchange/posix"])

    print ""
    printf "%-44s %12s %12s\n", "start-up, peak memory", "time", "memory"
    printf "%-44s %12s %12s\n", "empty frame (floor)", time_text(v["start/floor"]), mem_text(v["rss/floor"])
    printf "%-44s %12s %12s\n", "  with one list control", time_text(v["start/floor_list"]), mem_text(v["rss/floor_list"])
    printf "%-44s %12s %12s\n", "  with the 100,000-proxy file parsed", "-", mem_text(v["rss/floor_parse100k"])
    printf "%-44s %12s %12s\n", "the program, no default.xml", time_text(v["start/empty"]), mem_text(v["rss/empty"])
    printf "%-44s %12s %12s\n", "the program, 10,000 proxies", time_text(v["start/list10k"]), "-"
    printf "%-44s %12s %12s\n", "the program, 100,000 proxies", "-", mem_text(v["rss/list100k"])
}

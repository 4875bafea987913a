#!/usr/bin/env bash
# The benchmark command. Installs what is missing, builds the benchmarks (Release, in
# build/bench), runs all six under a virtual X server of its own and prints one table:
# each figure beside the one it is compared with, their ratio and the goal.
#
#   bench/run.sh           the full run: about twelve minutes on two cores
#   bench/run.sh --quick   fewer repetitions, to try the command out
#
# Everything of the run stays in build/bench/results: the table, the raw outputs of
# Google Benchmark and hyperfine, and the plot of list size against time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/bench"
results="$build/results"
bin="$build/bench"

quick=0
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1 ;;
        *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
    esac
done
step() { echo "== $*" >&2; }

if [ -z "${RP_BENCH_ON_XVFB:-}" ]; then
    source scripts/ensure_packages.sh
    ensure_packages "${RP_BUILD_PACKAGES[@]}" "${RP_HEADLESS_PACKAGES[@]}" "${RP_BENCH_BUILD_PACKAGES[@]}" \
        "${RP_BENCH_RUN_PACKAGES[@]}"
    mkdir -p "$results"
    step "building in $build"
    if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
           cmake --build "$build" -j8 --target bench_exchange bench_ui bench_start_program \
               bench_start_floor bench_make_list bench_check relayprober; } > "$results/build.log" 2>&1; then
        tail -40 "$results/build.log" >&2
        exit 1
    fi
    # One virtual X server for the whole run, so that no desktop disturbs the timings.
    RP_BENCH_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

export NO_AT_BRIDGE=1 GTK_A11Y=none
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
work=$(mktemp -d /tmp/relayprober-bench-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ "$quick" = 1 ]; then
    exchange_reps=3 window_reps=2 start_runs=5 memory_runs=3
else
    exchange_reps=9 window_reps=5 start_runs=20 memory_runs=5
fi

# Google Benchmark: repetitions in random order, so that what is compared was measured
# side by side; the medians are kept.
gbench() {
    local out=$1 reps=$2
    shift 2
    if ! "$@" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true --benchmark_out="$results/$out.csv" \
        --benchmark_out_format=csv > "$results/$out.log" 2>&1 || grep -q "ERROR OCCURRED" "$results/$out.log"; then
        cat "$results/$out.log" >&2
        exit 1
    fi
}

step "1 one exchange, timed on the connection's event loop"
gbench exchange "$exchange_reps" "$bin/bench_exchange"

step "2, 3, 5 the whole Send (hand-off to and from the window included), large proxy lists, the Data page (the longest part)"
# The window during a check reports counters of its own; Google Benchmark's CSV output
# wants the same counters in every row, so it runs apart.
gbench windows "$window_reps" "$bin/bench_ui" --benchmark_filter=-check_window
step "7 the window during a check"
gbench checkwindow "$window_reps" "$bin/bench_ui" --benchmark_filter=check_window

step "4 start-up"
# The first GTK program on an X server probes the GL driver and leaves what it found
# on the root window for all later ones (a desktop has long done so). One start
# without the settings above does that on this fresh server; otherwise every start
# here would pay for the probe, as no start on a desktop does.
env -u NO_AT_BRIDGE -u GTK_A11Y "$bin/bench_start_floor" > /dev/null
mkdir -p "$work/empty" "$work/list10k" "$work/list100k"
"$bin/bench_make_list" 10000 "$work/list10k/default.xml"
"$bin/bench_make_list" 100000 "$work/list100k/default.xml"
hyperfine -N --style basic --warmup 3 --runs "$start_runs" --export-csv "$results/start.csv" \
    -n floor "'$bin/bench_start_floor'" \
    -n floor_list "'$bin/bench_start_floor' --list" \
    -n empty "'$bin/bench_start_program' --dir '$work/empty'" \
    -n list10k "'$bin/bench_start_program' --dir '$work/list10k'" > "$results/start.log" 2>&1 ||
    { cat "$results/start.log" >&2; exit 1; }

step "6 memory"
# The median of the peak resident memory of several starts, in kB.
peak_rss() {
    local i
    for i in $(seq "$memory_runs"); do
        "$@" --peak-rss | awk '$1 == "peak_rss_kb" { print $2 }'
    done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
{
    echo "rss/floor $(peak_rss "$bin/bench_start_floor")"
    echo "rss/floor_list $(peak_rss "$bin/bench_start_floor" --list)"
    echo "rss/floor_parse100k $(peak_rss "$bin/bench_start_floor" --parse "$work/list100k/default.xml")"
    echo "rss/empty $(peak_rss "$bin/bench_start_program" --dir "$work/empty")"
    echo "rss/list100k $(peak_rss "$bin/bench_start_program" --dir "$work/list100k")"
} > "$results/memory.txt"
# The program's list check from the command line on 100,000 rows, as a user runs it:
# its peak resident memory from outside (GNU time's maximum resident set size, in kB).
# Every row is 127.0.0.1 on a port where nothing listens, so every row is a real
# connection that is refused; nothing answers, hence exit status 1.
"$bin/bench_make_list" 100000 "$work/check100k.xml" "$("$bin/bench_check" --unused-port)"
check_rss() {
    local status=0
    /usr/bin/time -f %M -o "$work/check-rss" "$build/relayprober" --check "$work/check100k.xml" \
        > "$work/check-out" 2> "$results/check100k.log" || status=$?
    if [ "$status" != 1 ] || [ -s "$work/check-out" ]; then
        echo "relayprober --check on 100,000 refused rows: exit status $status, expected 1 and no answer" >&2
        cat "$results/check100k.log" >&2
        exit 1
    fi
    tail -1 "$work/check-rss"
}
for i in $(seq "$memory_runs"); do check_rss; done | sort -n |
    awk '{ v[NR] = $1 } END { print "rss/check100k " v[int((NR + 1) / 2)] }' >> "$results/memory.txt"

step "7 the list check (also over HTTPS, and with kind detection)"
check_args=()
[ "$quick" = 1 ] && check_args=(--quick)
"$bin/bench_check" "${check_args[@]}" > "$results/check.txt" 2> "$results/check.log" ||
    { cat "$results/check.log" >&2; exit 1; }
# What a user would script instead: the same POST through a proxy with curl, 256 at
# once. 1,000 runs against a loopback port that refuses (curl's own start-up is the
# cost, not the network), taken ten times for the 10,000 rows of the live list.
refused=$("$bin/bench_check" --unused-port)
curl_start=$(date +%s%N)
seq 1000 | xargs -P 256 -I{} curl -s -o /dev/null -x "http://127.0.0.1:$refused" \
    -d "Nr=12345&Daten=QWERTZU" "http://127.0.0.1/log/zqpost.pl" > /dev/null 2>&1 || true
echo "check/curl10k $(( ($(date +%s%N) - curl_start) / 100 ))" >> "$results/check.txt"
# The same over HTTPS, for users, without a goal: 500 runs through the benchmark's
# HTTPS peer (CONNECT, then TLS with the test CA it prints), taken four times for the
# 2,000 rows of the live HTTPS list. Every run must succeed, or no figure is kept.
coproc https_peer { "$bin/bench_check" --serve-https; }
https_pid=$https_peer_PID
read -r https_port https_ca <&"${https_peer[0]}"
curl_start=$(date +%s%N)
if seq 500 | xargs -P 256 -I{} curl -s -f -o /dev/null -x "http://127.0.0.1:$https_port" --cacert "$https_ca" \
    -d "Nr=12345&Daten=QWERTZU" "https://localhost/log/zqpost.pl" > /dev/null 2>&1; then
    echo "check_https/curl2k $(( ($(date +%s%N) - curl_start) * 4 / 1000 ))" >> "$results/check.txt"
else
    echo "xargs -P 256 curl over HTTPS: some runs failed, no figure kept" >&2
fi
exec {https_peer[1]}>&-
wait "$https_pid" || true

# All figures as "name value" lines: times in microseconds, memory in kB.
{
    awk -f bench/gbench_csv.awk "$results/exchange.csv" "$results/windows.csv" "$results/checkwindow.csv"
    awk -F, 'NR > 1 { printf "start/%s %.1f\n", $1, $4 * 1e6 }' "$results/start.csv"
    cat "$results/memory.txt"
    cat "$results/check.txt"
} > "$results/figures.txt"

awk -f bench/list_sizes.awk "$results/figures.txt" > "$results/list-sizes.dat"
gnuplot -e "data='$results/list-sizes.dat'; out='$results/list-sizes.png'" bench/list_sizes.gp

{
    echo "relayprober benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores," \
        "$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
        "load average $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
    awk -f bench/table.awk "$results/figures.txt"
} | tee "$results/table.txt"
echo >&2
echo "Raw results, the table and the plot (list-sizes.png): $results" >&2

#!/usr/bin/env bash
# Runs the program on the (virtual) display, waits for its main window, saves a
# screenshot, then closes the window through File > Exit and waits for the program
# to end. Usage: headless_screenshot.sh PROGRAM SCREENSHOT.png
set -euo pipefail
program=$1
shot=$2

# An X client started at the same moment as another may be turned away by the
# display: such a refusal (and only that) is tried again, ten times at most.
x_client() {
    local try status=1 errors
    errors=$(mktemp)
    for try in 1 2 3 4 5 6 7 8 9 10; do
        "$@" 2>"$errors" && { rm -f "$errors"; return 0; }
        status=$?
        grep -qiE "(can't|cannot|unable to) open display" "$errors" || break
        sleep "$(( try < 5 ? try : 4 ))e-1"
    done
    cat "$errors" >&2
    rm -f "$errors"
    return $status
}
"$program" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
wid=$(x_client timeout 30 xdotool search --sync --onlyvisible --name "kalvor relayprober" | head -n 1)
if [ -z "$wid" ]; then
    echo "The main window did not appear." >&2
    exit 1
fi
sleep 1
x_client import -window "$wid" "$shot"
x_client xdotool windowfocus --sync "$wid"
x_client xdotool key --clearmodifiers alt+f
sleep 0.5
x_client xdotool key --clearmodifiers e
for _ in $(seq 1 100); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
if kill -0 $pid 2>/dev/null; then
    echo "The program did not close through File > Exit." >&2
    exit 1
fi
wait $pid
trap - EXIT

#!/usr/bin/env bash
# Runs the program on the (virtual) display, waits for its main window, saves a
# screenshot, then closes the window through File > Exit and waits for the program
# to end. Usage: headless_screenshot.sh PROGRAM SCREENSHOT.png
set -euo pipefail
program=$1
shot=$2
"$program" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
wid=$(timeout 30 xdotool search --sync --onlyvisible --name "kalvor relayprober" | head -n 1)
if [ -z "$wid" ]; then
    echo "The main window did not appear." >&2
    exit 1
fi
sleep 1
import -window "$wid" "$shot"
xdotool windowfocus --sync "$wid"
xdotool key --clearmodifiers alt+f
sleep 0.5
xdotool key --clearmodifiers e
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

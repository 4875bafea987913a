#!/usr/bin/env bash
# Builds relayprober and starts it with the current folder as its working folder
# (where it keeps "default.xml"). Without a display it starts a virtual X server,
# takes a screenshot of the main window into the build folder and closes the window
# the way a user would (File > Exit), which writes "default.xml".
set -euo pipefail
workdir=$(pwd)
cd "$(dirname "$0")"
root=$(pwd)
source scripts/ensure_packages.sh
if [ -n "${DISPLAY:-}" ]; then
    ensure_packages "${RP_BUILD_PACKAGES[@]}"
else
    ensure_packages "${RP_BUILD_PACKAGES[@]}" "${RP_HEADLESS_PACKAGES[@]}"
fi

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --target relayprober -j"$(nproc)"
program="$root/build/release/relayprober"

cd "$workdir"
if [ -n "${DISPLAY:-}" ]; then
    exec "$program"
fi
shot="$root/build/release/screenshot.png"
xvfb-run -a -s "-screen 0 1280x1024x24" "$root/scripts/headless_screenshot.sh" "$program" "$shot"
echo "No display: the main window was shown on a virtual screen; screenshot: $shot"

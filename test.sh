#!/usr/bin/env bash
# Builds relayprober and passes its whole test suite headless: once as a release
# build and once with AddressSanitizer and UndefinedBehaviorSanitizer, each under a
# virtual X server of its own. Installs whatever Debian packages are missing first.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure_packages.sh
ensure_packages "${RP_BUILD_PACKAGES[@]}" "${RP_HEADLESS_PACKAGES[@]}" "${RP_TEST_PACKAGES[@]}" "${RP_E2E_PACKAGES[@]}" \
    "${RP_BENCH_BUILD_PACKAGES[@]}" "${RP_NETWORK_TEST_PACKAGES[@]}"

jobs=$(nproc)
run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" "$@"
    cmake --build "$dir" -j"$jobs"
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

echo "== release build =="
run_suite build/release -DCMAKE_BUILD_TYPE=Release
echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) =="
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DRELAYPROBER_SANITIZE=ON

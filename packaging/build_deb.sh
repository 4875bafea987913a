#!/usr/bin/env bash
# Builds the Debian package of relayprober from this source tree:
# build/deb/relayprober_<version>_<arch>.deb, with the toolkit's runtime packages
# as its dependencies. Installs the Debian packages the build needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure_packages.sh
ensure_packages "${RP_BUILD_PACKAGES[@]}" dpkg-dev file

cmake -S . -B build/deb -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build/deb -j"$(nproc)"
rm -f build/deb/relayprober_*.deb
cpack --config build/deb/CPackConfig.cmake -B "$(pwd)/build/deb"
deb=$(ls build/deb/relayprober_*.deb)
echo
echo "Built $deb"
echo "Install it with:  sudo apt-get install ./$deb"

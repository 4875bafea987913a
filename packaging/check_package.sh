#!/usr/bin/env bash
# Builds the Debian package from a configured and built build folder, the way the
# README says, and checks it as a user's system would see it: lintian reports no
# errors, the control data names the toolkit's runtime packages, libloc1, its
# database as recommended and the project's version, and the desktop entry, icons,
# AppStream data and manual page are inside and valid. Usage: check_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
here=$(cd "$(dirname "$0")" && pwd)
out="$build/package"
app_id=org.kalvor.relayprober

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$build/cpack.log" 2>&1 ||
    { cat "$build/cpack.log" >&2; fail "cpack could not build the package"; }
deb="$out/relayprober_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb after cpack ($(ls "$out"))"
echo "package: $deb"

echo "== lintian =="
lintian_status=0
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || lintian_status=${PIPESTATUS[0]}
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors (status $lintian_status)"

echo "== control data =="
[ "$(dpkg-deb -f "$deb" Package)" = relayprober ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), expected $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
depends_names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for runtime in libwxgtk3.2-1 libwxbase3.2-1 libc-ares2 libssl3 libloc1 libc6 libstdc++6; do
    grep -qxF "$runtime" <<<"$depends_names" || fail "Depends lacks $runtime"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
tr ',|' '\n\n' <<<"$recommends" | awk '{print $1}' | grep -qxF libloc-database ||
    fail "Recommends lacks libloc-database"
if grep -qE 'libasan|libubsan' <<<"$depends"; then
    fail "the package was built from a sanitizer build"
fi

echo "== contents =="
# Exactly these files: anything else would be a stray install rule.
expected=$(sort <<EOF_FILES
./usr/bin/relayprober
./usr/share/applications/$app_id.desktop
./usr/share/metainfo/$app_id.metainfo.xml
./usr/share/icons/hicolor/16x16/apps/relayprober.png
./usr/share/icons/hicolor/32x32/apps/relayprober.png
./usr/share/icons/hicolor/48x48/apps/relayprober.png
./usr/share/icons/hicolor/128x128/apps/relayprober.png
./usr/share/man/man1/relayprober.1.gz
./usr/share/doc/relayprober/copyright
./usr/share/doc/relayprober/changelog.gz
EOF_FILES
)
files=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print $NF}' | sort)
if [ "$files" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$files") >&2 || true
    fail "the package holds other files than expected (< expected, > found)"
fi
[ "$(dpkg-deb -c "$deb" | awk '$NF == "./usr/bin/relayprober" {print $1}')" = "-rwxr-xr-x" ] ||
    fail "usr/bin/relayprober is not an executable file"

unpacked="$out/unpacked"
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/$app_id.desktop" || fail "desktop entry"
grep -qx 'Categories=Network;' "$unpacked/usr/share/applications/$app_id.desktop" || fail "category Network"
grep -qx 'Icon=relayprober' "$unpacked/usr/share/applications/$app_id.desktop" || fail "icon name"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/$app_id.metainfo.xml" || fail "AppStream data"
for size in 16 32 48 128; do
    geometry=$(file -b "$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/relayprober.png")
    grep -q "$size x $size" <<<"$geometry" || fail "${size}x${size} icon is $geometry"
done
echo "package check passed"

# Installs the Debian packages named as arguments that are not installed yet.
# Sourced by run.sh and test.sh; stops the script with the exact apt-get line when
# it cannot install (not root and no sudo).
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            sudo="sudo"
        else
            echo "These Debian packages are missing: ${missing[*]}" >&2
            echo "Install them as root, then run this command again:" >&2
            echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
            exit 1
        fi
    fi
    echo "Installing: ${missing[*]}"
    # A machine that has never read the package lists has none to install from.
    if ! ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
        $sudo apt-get update -q
    fi
    if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"; then
        $sudo apt-get update -q
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
    fi
}

# Packages the program needs to build.
RP_BUILD_PACKAGES=(cmake make g++ pkg-config libwxgtk3.2-dev libexpat1-dev libasio-dev libc-ares-dev libssl-dev
                   nlohmann-json3-dev libloc-dev)
# What the tests build against, what a test reads the program's JSON Lines with, and
# the location database a test looks well-known addresses up in.
RP_TEST_PACKAGES=(libgtest-dev jq libloc-database)
# A virtual X server and what the headless runs use with it.
RP_HEADLESS_PACKAGES=(xvfb xauth xdotool imagemagick fonts-dejavu-core)
# What the tests make silent proxies with: an nftables rule in a private network
# that drops every SYN to a port, so that connects there are never answered.
RP_NETWORK_TEST_PACKAGES=(nftables)
# What the benchmarks build against; they build with the tests, whose command runs
# one short iteration of each.
RP_BENCH_BUILD_PACKAGES=(libbenchmark-dev libcurl4-openssl-dev)
# What the benchmark command times whole programs with, measures a child's peak
# memory with (GNU time) and draws its plot with.
RP_BENCH_RUN_PACKAGES=(hyperfine time gnuplot-nox curl)
# What the end-to-end tests run against (tinyproxy, squid, microsocks, dante, PHP's SOAP server, openssl for a test CA), drive and
# read the window with (a window manager, xdotool, the accessibility bus), and
# what builds and checks the Debian package.
RP_E2E_PACKAGES=(tinyproxy-bin squid microsocks dante-server openssl php-cli php-soap python3-pyatspi at-spi2-core dbus-daemon dbus-bin
                 openbox x11-utils xdotool imagemagick lintian desktop-file-utils appstream file dpkg-dev)

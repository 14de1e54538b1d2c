#!/usr/bin/env bash
# Set-up, build, run and test on Debian 12 (or any apt-based system).
#   ./dev.sh deps [fuzz] [package]  install, as root, the packages that run, test and bench need
#                   (and those of fuzz and package when named); the only step that needs root
#   ./dev.sh run    build, and start the tool on a simulated sensor (COM3 at 9600 baud)
#   ./dev.sh test   build, and run every test (also under sanitizers)
#   ./dev.sh bench  build, and run the benchmark (--quick: a short run)
#   ./dev.sh fuzz   build the fuzz targets with clang, run each [SECONDS]
#   ./dev.sh package  make the Debian package in build-package/, check it with lintian, and
#                     print its path
# Run as root in a clone of root's own (as CI does), each command installs what it misses
# first. Anyone else installs the packages with ./dev.sh deps as root once, and builds as
# the user who owns the clone.
set -euo pipefail
cd "$(dirname "$0")"

# qt6-httpserver-dev, libmosquitto-dev: kp7316-cli serve's /metrics and its MQTT client.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev qt6-charts-dev qt6-translations-l10n
                qt6-httpserver-dev libmosquitto-dev libgl-dev fonts-arphic-uming fonts-dejavu-core)
# locales: the source of de_DE, which a test compiles with localedef for a decimal comma.
# desktop-file-utils: the install test validates the desktop entry with it.
# python3-pymodbus: a Modbus TCP server that we did not write, for the tests of a gateway.
# mosquitto, mosquitto-clients, prometheus: a broker, a subscriber and a Prometheus server (with promtool)
# that the tests of serve start on ports of their own; the services their packages set up are not used.
# systemd: systemd-analyze verify of the service unit.
TEST_PACKAGES=(libgtest-dev socat libmodbus-dev locales desktop-file-utils python3 tzdata python3-pymodbus
               mosquitto mosquitto-clients prometheus systemd)
# mbpoll: the benchmark's reference for a whole-process read.
BENCH_PACKAGES=(mbpoll)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# dpkg-dev: dpkg-shlibdeps (the package's library dependencies) and dpkg-buildflags;
# file: CPack's test for what to strip and to hand to dpkg-shlibdeps.
PACKAGE_PACKAGES=(dpkg-dev file lintian desktop-file-utils)

missing_packages() { # the packages of "$@" that are not installed
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
    return 0
}

apt_install() {
    echo "Installing: $*"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
}

# The clone's owner builds in it: root's build in another user's clone would leave
# build folders that the user can no longer write to.
own_clone() {
    local owner
    owner=$(stat -c %u .)
    [ "$(id -u)" -eq 0 ] && [ "$owner" -ne 0 ] || return 0
    local name
    name=$(id -nu "$owner" 2>/dev/null || echo "user $owner")
    echo "This clone belongs to $name: a build here as root would leave folders that $name" >&2
    echo "cannot write to. Install the packages as root with ./dev.sh deps, then run this" >&2
    echo "command as $name." >&2
    exit 1
}

install_missing() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "These packages are missing: ${missing[*]}" >&2
        echo "Install them as root, then run this command again:" >&2
        echo "  apt-get install ${missing[*]}" >&2
        echo "(or, as root, ./dev.sh deps)" >&2
        exit 1
    fi
    apt_install "${missing[@]}"
}

# Whether the display answers: a connection to the X server's socket (DISPLAY) or
# the Wayland compositor's (WAYLAND_DISPLAY), made with perl, which every Debian has.
display_answers() {
    timeout 5 perl -MSocket -e '
        sub unix_ok { socket(my $s, AF_UNIX, SOCK_STREAM, 0) or return 0; connect($s, pack_sockaddr_un($_[0])) }
        my $x = $ENV{DISPLAY} // "";
        if ($x =~ /^(?:unix)?:(\d+)(?:\.\d+)?$/) {
            exit 0 if unix_ok("\0/tmp/.X11-unix/X$1") || unix_ok("/tmp/.X11-unix/X$1");
        } elsif ($x =~ /^([^:\/]+):(\d+)(?:\.\d+)?$/) {
            my ($host, $s) = (inet_aton($1), undef);
            exit 0 if $host && socket($s, PF_INET, SOCK_STREAM, 0) && connect($s, sockaddr_in(6000 + $2, $host));
        }
        my $w = $ENV{WAYLAND_DISPLAY} // "";
        if ($w ne "") {
            exit 0 if unix_ok($w =~ m{^/} ? $w : ($ENV{XDG_RUNTIME_DIR} // "") . "/$w");
        }
        exit 1;'
}

build() { # build DIR [cmake options]
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

case "${1:-}" in
deps)
    packages=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}")
    for extra in "${@:2}"; do
        case $extra in
        fuzz) packages+=("${FUZZ_PACKAGES[@]}") ;;
        package) packages+=("${PACKAGE_PACKAGES[@]}") ;;
        *)
            echo "usage: $0 deps [fuzz] [package]" >&2
            exit 2
            ;;
        esac
    done
    mapfile -t missing < <(missing_packages "${packages[@]}")
    if [ ${#missing[@]} -eq 0 ]; then
        echo "All packages are installed."
    elif [ "$(id -u)" -ne 0 ]; then
        echo "Run this as root: it installs ${missing[*]}" >&2
        exit 1
    else
        apt_install "${missing[@]}"
    fi
    ;;
run)
    # Checked first: without a display that answers there is nothing to build for.
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "No display: start the tool from a desktop session (or under xvfb-run)." >&2
        exit 1
    fi
    if ! display_answers; then
        echo "The display ${DISPLAY:-${WAYLAND_DISPLAY:-}} does not answer: start the tool from a desktop session" >&2
        echo "(or under xvfb-run)." >&2
        exit 1
    fi
    own_clone
    install_missing "${BUILD_PACKAGES[@]}"
    build build -DKP_BUILD_TESTS=OFF
    # The tool from a folder of its own, build/simulated/, which holds its comm.set (COM3
    # at 9600 baud, written anew each time) and COM3, the simulated sensor's pseudo-terminal:
    # the tool keeps its settings beside itself, so whatever was saved elsewhere (build/bin,
    # ~/.config/kp7316) is neither used nor changed. A hard link, not a symlink: the
    # program's directory is where the file is reached from.
    own=build/simulated
    mkdir -p "$own"
    ln -f "build/bin/KP7316光照度传感器工具软件" "$own/kp7316" 2>/dev/null ||
        cp -f "build/bin/KP7316光照度传感器工具软件" "$own/kp7316"
    printf '3,9600\r\n' >"$own/comm.set"
    build/bin/kp7316-sim --link "$own/COM3" --baud 9600 &
    sim_pid=$!
    trap 'kill "$sim_pid" 2>/dev/null; true' EXIT
    for _ in $(seq 50); do [ -e "$own/COM3" ] && break; sleep 0.1; done
    echo "The tool runs on the simulated sensor: $own/kp7316 with its own comm.set (COM3 at 9600"
    echo "baud). Your saved settings are not used; on a real port, start build/bin/kp7316."
    "$own/kp7316"
    ;;
test)
    own_clone
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    build build-test -DKP_BUILD_TESTS=ON
    ctest --test-dir build-test --output-on-failure -j"$(nproc)"
    # The same suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
    build build-asan -DKP_BUILD_TESTS=ON -DKP_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
    ;;
bench)
    own_clone
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    build build -DKP_BUILD_TESTS=OFF
    build/bin/kp7316-bench "${@:2}"
    ;;
fuzz)
    own_clone
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
    tests/fuzz/run.sh "${2:-60}"
    ;;
package)
    own_clone
    install_missing "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    packaging/build-deb.sh build-package
    ;;
*)
    echo "usage: $0 deps [fuzz] [package] | run | test | bench [--quick] | fuzz [SECONDS] | package" >&2
    exit 2
    ;;
esac

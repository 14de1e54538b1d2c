#!/usr/bin/env bash
# Set-up, build, run and test on Debian 12 (or any apt-based system).
#   ./dev.sh run    install what is missing, build, and start the tool
#   ./dev.sh test   install what is missing, build, and run every test (also under sanitizers)
#   ./dev.sh bench  install what is missing, build, and run the benchmark (--quick: a short run)
#   ./dev.sh fuzz   install what is missing, build the fuzz targets with clang, run each [SECONDS]
#   ./dev.sh package  install what is missing, make the Debian package in build-package/, check it
#                     with lintian, and print its path
set -euo pipefail
cd "$(dirname "$0")"

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev qt6-charts-dev qt6-translations-l10n
                libgl-dev fonts-arphic-uming fonts-dejavu-core)
# locales: the source of de_DE, which a test compiles with localedef for a decimal comma.
# desktop-file-utils: the install test validates the desktop entry with it.
TEST_PACKAGES=(libgtest-dev socat libmodbus-dev locales desktop-file-utils python3 tzdata)
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# dpkg-dev: dpkg-shlibdeps (the package's library dependencies) and dpkg-buildflags;
# file: CPack's test for what to strip and to hand to dpkg-shlibdeps.
PACKAGE_PACKAGES=(dpkg-dev file lintian desktop-file-utils)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "These packages are missing. Install them, then run this command again:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

build() { # build DIR [cmake options]
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

case "${1:-}" in
run)
    # Checked first: without a display there is nothing to build for.
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "No display: start the tool from a desktop session (or under xvfb-run)." >&2
        exit 1
    fi
    install_missing "${BUILD_PACKAGES[@]}"
    build build -DKP_BUILD_TESTS=OFF
    bin=build/bin
    sim_pid=
    if [ -x "$bin/kp7316-sim" ]; then
        # A simulated sensor on a pseudo-terminal, linked where the tool looks for COM3.
        "$bin/kp7316-sim" --link "$bin/COM3" --baud 9600 &
        sim_pid=$!
        trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; true' EXIT
        for _ in $(seq 50); do [ -e "$bin/COM3" ] && break; sleep 0.1; done
        [ -e "$bin/comm.set" ] || printf '3,9600\r\n' >"$bin/comm.set"
    fi
    "$bin/kp7316"
    ;;
test)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    build build-test -DKP_BUILD_TESTS=ON
    ctest --test-dir build-test --output-on-failure -j"$(nproc)"
    # The same suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
    build build-asan -DKP_BUILD_TESTS=ON -DKP_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
    ;;
bench)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    build build -DKP_BUILD_TESTS=OFF
    build/bin/kp7316-bench "${@:2}"
    ;;
fuzz)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
    tests/fuzz/run.sh "${2:-60}"
    ;;
package)
    install_missing "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    # Debian's flags, as a package built by dpkg-buildpackage gets them: -O2 and
    # every hardening option. The Release type adds only NDEBUG, not its -O3.
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DKP_BUILD_TESTS=OFF \
        -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" \
        -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
        -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG >/dev/null
    cmake --build build-package -j"$(nproc)"
    rm -f build-package/kp7316_*.deb
    (cd build-package && cpack -G DEB) | tee build-package/cpack.log
    deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' build-package/cpack.log)
    [ -f "$deb" ] || { echo "cpack made no package" >&2; exit 1; }
    lintian --fail-on error --info "$deb"
    echo "$deb"
    ;;
*)
    echo "usage: $0 run | test | bench [--quick] | fuzz [SECONDS] | package" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# packaging/build-deb.sh BUILD_DIR: a Release build in BUILD_DIR (made anew), turned into
# kp7316_<version>_<arch>.deb with CPack, checked with lintian; prints the package's path.
# Two runs on one commit give the same file: every date in it (the changelog's, the files'
# times) is SOURCE_DATE_EPOCH, by default the time of the last commit.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?usage: $0 BUILD_DIR}

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || {
        echo "$0: not a git clone: set SOURCE_DATE_EPOCH to the time the package should carry" >&2
        exit 1
    }
fi
export SOURCE_DATE_EPOCH
# Debian's flags, as a package built by dpkg-buildpackage gets them: -O2, every hardening
# option, and the source path mapped to "." in what the compiler writes. The Release type
# adds only NDEBUG, not its -O3.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
rm -rf "$out"
mkdir -p "$out"
# The build folder's path too (moc's files, the debug information behind the build ID), so
# that the package does not depend on where the clone is.
map="-ffile-prefix-map=$(realpath "$out")=build"
CFLAGS="$CFLAGS $map"
CXXFLAGS="$CXXFLAGS $map"
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKP_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" \
    -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG >/dev/null
cmake --build "$out" -j"$(nproc)" >&2
(cd "$out" && cpack -G DEB) >"$out/cpack.log" || {
    cat "$out/cpack.log" >&2
    exit 1
}
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$out/cpack.log")
[ -f "$deb" ] || {
    echo "cpack made no package" >&2
    exit 1
}
lintian --fail-on error --info "$deb" >&2
echo "$deb"

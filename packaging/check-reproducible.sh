#!/usr/bin/env bash
# packaging/check-reproducible.sh: builds the package of the last commit twice, each from
# an export of its own (git archive, in a directory made with mktemp, so at two paths), and
# compares the two files byte for byte (cmp); on a difference it shows where: the members
# of the .deb, the file list with times, and the files that differ. Needs what ./dev.sh
# package needs (dpkg-dev, lintian); keeps the two packages in build-repro/.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-repro
for n in 1 2; do
    mkdir "$work/src$n"
    git archive HEAD | tar -x -C "$work/src$n"
    deb=$("$work/src$n/packaging/build-deb.sh" "$work/src$n/build-package")
    cp "$deb" "build-repro/$n-$(basename "$deb")"
done
a=$(ls build-repro/1-*.deb)
b=$(ls build-repro/2-*.deb)
if cmp "$a" "$b"; then
    echo "the same package twice: $(sha256sum "$a" | cut -d' ' -f1)  ${a#build-repro/1-}"
    exit 0
fi
echo "the two packages differ:" >&2
diff <(ar tv "$a") <(ar tv "$b") >&2 || true
diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") >&2 || true
dpkg-deb -R "$a" "$work/a"
dpkg-deb -R "$b" "$work/b"
diff -r "$work/a" "$work/b" >&2 || true
exit 1

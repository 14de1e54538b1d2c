#!/usr/bin/env bash
# Renders kp7316.svg into the PNG sizes the package installs (NxN/kp7316.png).
# The PNGs are checked in, so the build needs no renderer; run this after a
# change of the SVG. Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for n in 16 32 48 64 128 256; do
    mkdir -p "${n}x${n}"
    rsvg-convert -w "$n" -h "$n" kp7316.svg -o "${n}x${n}/kp7316.png"
done

#!/usr/bin/env bash
# Renders the scalable icon into the fixed sizes of the hicolor theme. The PNGs are kept in
# the repository, so building the program needs no SVG renderer; run this after changing
# the SVG (needs rsvg-convert from Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/hicolor"
ID=com.vorn.trevantlinks.kvtconfig
for size in 16 22 24 32 48 64 128 256 512; do
    mkdir -p "${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" "scalable/apps/$ID.svg" \
        --output "${size}x${size}/apps/$ID.png"
done

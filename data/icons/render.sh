#!/usr/bin/env bash
# Renders the hicolor PNG sizes of the icon from tallywin.svg (the drawing
# is the source; the PNGs are committed so that a build needs no renderer).
#   bash data/icons/render.sh   (needs rsvg-convert: apt-get install librsvg2-bin)
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" tallywin.svg -o "tallywin-$size.png"
done

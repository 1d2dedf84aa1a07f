#!/usr/bin/env bash
# Writes the seed images of the tessel-glyphs decode fuzz target: one tiny
# image per format the decoder reads. Run once; the output is committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/fuzz/corpus/fuzz_glyphs_decode
mkdir -p "$out"
source_image=(-size 8x6 gradient:white-black -fill red -draw 'point 2,2' -depth 8)
for format in png png8 png32 gif bmp jpeg tiff webp pnm jp2; do
  /usr/bin/convert "${source_image[@]}" -strip "$format:$out/seed.$format"
done
/usr/bin/convert "${source_image[@]}" -strip -monochrome "png:$out/seed-bilevel.png"
/usr/bin/convert "${source_image[@]}" -strip -monochrome -compress Group4 "tiff:$out/seed-group4.tiff"
/usr/bin/convert -delay 10 "${source_image[@]}" -size 8x6 xc:blue -strip "gif:$out/seed-animated.gif"

#!/bin/sh
# make-icns.sh <icon.png> <output.icns>
# The application icon at the sizes Finder and the Dock ask for, each with
# its double-density form up to the size of the source picture, made with
# macOS's own tools (sips to resize, iconutil to pack).
set -eu
source_png=$1
output=$2
iconset=${output%.icns}.iconset
rm -rf "$iconset"
mkdir -p "$iconset"
source_size=$(sips -g pixelWidth "$source_png" | awk '/pixelWidth/ { print $2 }')
for size in 16 32 128 256 512; do
  if [ "$size" -le "$source_size" ]; then
    sips -z "$size" "$size" "$source_png" --out "$iconset/icon_${size}x${size}.png" >/dev/null
  fi
  double=$((size * 2))
  if [ "$double" -le "$source_size" ]; then
    sips -z "$double" "$double" "$source_png" --out "$iconset/icon_${size}x${size}@2x.png" >/dev/null
  fi
done
iconutil -c icns "$iconset" -o "$output"
rm -rf "$iconset"

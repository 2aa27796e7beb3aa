#!/usr/bin/env bash
# Renders icons/icon.svg into the application icons and the interface's images. Run by hand
# after the drawing changes; the outputs are committed, the build does not run this.
set -euo pipefail
cd "$(dirname "$0")/.."

# command → Debian package that provides it
declare -A tools=([rsvg-convert]=librsvg2-bin [png2icns]=icnsutils [icotool]=icoutils)
missing=()
for tool in "${!tools[@]}"; do
  command -v "$tool" >/dev/null || missing+=("${tools[$tool]}")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # size, output
  rsvg-convert --width "$1" --height "$1" --format png --output "$2" icons/icon.svg
}

for size in 16 32 48 128 256 512; do render "$size" "$work/$size.png"; done
cp "$work/32.png" icons/32x32.png
cp "$work/128.png" icons/128x128.png
cp "$work/256.png" icons/128x128@2x.png
png2icns icons/icon.icns "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" \
  "$work/256.png" "$work/512.png" >/dev/null
# Windows icon: the small sizes as bitmaps, 256 as an embedded PNG.
icotool --create --output icons/icon.ico "$work/16.png" "$work/32.png" "$work/48.png" \
  --raw="$work/256.png"

cp "$work/256.png" ui/public/logo.png
cp icons/icon.svg ui/public/favicon.svg
cp icons/reel.svg ui/public/reel.svg
echo "icons written"

#!/bin/sh
# Renders the application icons from icon.svg. The outputs are committed next to this
# script and the build reads them as they are; run it again only after changing the
# artwork. Needs rsvg-convert (librsvg2-bin), png2icns (icnsutils) and ImageMagick's
# convert, all installed by scripts/deps.sh.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
svg="$here/icon.svg"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

for tool in rsvg-convert png2icns convert; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "make-icons.sh : l'outil « $tool » est introuvable (lancer scripts/deps.sh)." >&2
        exit 1
    }
done

render() {
    rsvg-convert --width "$1" --height "$1" --format png --output "$2" "$svg"
}

render 32 "$here/32x32.png"
render 128 "$here/128x128.png"
render 256 "$here/128x128@2x.png"

# The icon set carries every size that macOS picks from, up to the Retina 512 pt form.
for size in 16 32 128 256 512 1024; do
    render "$size" "$work/icon_$size.png"
done
png2icns "$work/icon.icns" "$work/icon_16.png" "$work/icon_32.png" "$work/icon_128.png" \
    "$work/icon_256.png" "$work/icon_512.png" "$work/icon_1024.png" >/dev/null
mv "$work/icon.icns" "$here/icon.icns"

for size in 16 24 48 64; do
    render "$size" "$work/icon_$size.png"
done
convert "$work/icon_16.png" "$work/icon_24.png" "$work/icon_32.png" "$work/icon_48.png" \
    "$work/icon_64.png" "$work/icon_128.png" "$work/icon_256.png" "$work/icon.ico"
mv "$work/icon.ico" "$here/icon.ico"

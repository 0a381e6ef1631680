#!/usr/bin/env bash
# Draws the launcher's menu icon with ImageMagick and a Japanese font (IPAGothic): a 128 x 128 sky
# card with the sun and "そら", in the demo pictures' colours.
# Usage: packaging/make_icon.sh [OUTPUT]   (default: packaging/esl-launcher.png)
set -euo pipefail
out=${1:-"$(dirname "$0")/esl-launcher.png"}
font=$(fc-match -f '%{file}' 'IPAGothic:lang=ja')
convert -size 128x128 xc:none \
  \( -size 120x120 gradient:'#5db7ef'-'#f2fbff' \) -geometry +4+4 -composite \
  \( -size 128x128 xc:black -fill white -draw 'roundrectangle 4,4 123,123 22,22' \) \
  -alpha off -compose CopyOpacity -composite -compose Over \
  -fill '#fff3b0' -draw 'circle 96,32 96,14' \
  -fill '#ffffffb0' -draw 'ellipse 40,104 34,10 0,360' \
  -font "$font" -fill '#1d5f96' -pointsize 44 -gravity center -annotate +0+8 'そら' \
  -strip "PNG32:$out"

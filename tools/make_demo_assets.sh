#!/usr/bin/env bash
# Draws the launcher's demo pictures with ImageMagick and a Japanese font (IPAGothic):
#   assets/cg/bg.bmp + bg@.bmp          600 x 500 background; its alpha cuts the window's outline
#   assets/cg/<button>_<n|o|d>.bmp + @  the 24 button pictures (normal, over, down), 200 x 44
#   assets/cg/MAIN.bmp + MAIN@.bmp      48 x 48 window icon (a sun over a cloud)
# Pictures are 24-bit bitmaps; each "@" companion holds the alpha in its blue channel.
# Usage: tools/make_demo_assets.sh [OUTPUT_FOLDER]   (default: assets/cg)
set -euo pipefail
out=${1:-"$(dirname "$0")/../assets/cg"}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
font=$(fc-match -f '%{file}' 'IPAGothic:lang=ja')

# Writes NAME.bmp (colour) and NAME@.bmp (alpha) from a PNG with an alpha channel.
split_picture() {
  local png=$1 name=$2
  convert "$png" -alpha off -type TrueColor "BMP3:$out/$name.bmp"
  convert "$png" -alpha extract -type TrueColor "BMP3:$out/$name@.bmp"
}

# Background: a sky card with rounded corners and a sun that breaks the top edge.
convert -size 600x500 gradient:'#5db7ef'-'#f2fbff' \
  -fill '#ffffffb0' -stroke none \
  -draw 'ellipse 430,330 120,34 0,360' -draw 'ellipse 510,312 80,28 0,360' \
  -draw 'ellipse 360,420 90,24 0,360' -draw 'ellipse 150,60 70,18 0,360' \
  -fill '#ffffff60' -draw 'roundrectangle 28,84 272,424 18,18' \
  -fill '#fff3b0' -draw 'circle 518,64 518,16' \
  -font "$font" -fill '#1d5f96' -pointsize 42 -annotate +300+200 'そらねそらね' \
  -fill '#3a7fb8' -pointsize 22 -annotate +460+236 'ランチャ' \
  -fill '#4a8cc4' -pointsize 13 -annotate +40+468 'demo pictures' \
  "$work/bg-colour.png"
convert -size 600x500 xc:black -fill white \
  -draw 'roundrectangle 8,36 591,491 44,44' -draw 'circle 518,64 518,8' \
  "$work/bg-mask.png"
convert "$work/bg-colour.png" "$work/bg-mask.png" -alpha off -compose CopyOpacity -composite \
  "$work/bg.png"
split_picture "$work/bg.png" bg

# Buttons: normal (white), over (light blue glow), down (darker, text one pixel lower).
button() {
  local name=$1 label=$2
  local states=(n o d)
  local fills=('#ffffff' '#d9f0ff' '#9fd0f2')
  local strokes=('#6aaedc' '#2f8fd6' '#1f6fae')
  local texts=('#2a6fa8' '#114f85' '#0d3d68')
  local offsets=('+0+0' '+0+0' '+0+1')
  for i in 0 1 2; do
    convert -size 200x44 xc:none \
      -fill "${fills[$i]}" -stroke "${strokes[$i]}" -strokewidth 2 \
      -draw 'roundrectangle 1,1 198,42 20,20' \
      -stroke none -font "$font" -pointsize 19 -fill "${texts[$i]}" -gravity center \
      -annotate "${offsets[$i]}" "$label" \
      "$work/$name.png"
    split_picture "$work/$name.png" "${name}_${states[$i]}"
  done
}
button inst 'インストール'
button uninst 'アンインストール'
button start 'ゲームスタート'
button pro 'プロローグ'
button ori 'オリジナル'
button mov 'ムービー'
button end '終了'
button charainfo 'キャラクター紹介'

# Window icon: the launcher shows the picture "MAIN" as its icon when it finds one.
convert -size 48x48 xc:none \
  -fill '#ffd23f' -stroke '#e0a800' -strokewidth 2 -draw 'circle 28,18 28,4' \
  -fill '#ffffff' -stroke '#5d9fd4' -strokewidth 2 \
  -draw 'ellipse 16,34 12,9 0,360' -draw 'ellipse 30,32 14,11 0,360' \
  -stroke none -draw 'rectangle 6,34 42,42' -draw 'ellipse 24,42 18,4 0,360' \
  "$work/MAIN.png"
split_picture "$work/MAIN.png" MAIN
echo "demo pictures written to $out"

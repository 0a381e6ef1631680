#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine (as root, or with sudo available).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev python3
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
  libsdl2-dev libsdl2-ttf-dev libfontconfig-dev libx11-dev libxi-dev fonts-ipafont-gothic fonts-dejavu-core
  libavcodec-dev libavutil-dev sox ffmpeg
  xvfb xauth xdotool x11-utils imagemagick xz-utils gzip
  help2man dpkg-dev desktop-file-utils
  vorbis-tools
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

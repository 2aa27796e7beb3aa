#!/usr/bin/env bash
# Installs what building and testing need, skipping what is already present.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config ffmpeg nlohmann-json3-dev libgtest-dev libgmock-dev
  libsoup-3.0-dev libwebkit2gtk-4.1-dev xvfb xauth x11-utils webkit2gtk-driver gstreamer1.0-libav
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-gl)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

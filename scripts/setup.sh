#!/usr/bin/env bash
# Installs what building and running reelkit need (and with --tests, what its tests need),
# skipping what is already present. apt-get runs as root, through sudo otherwise. Everything
# this prints goes to standard error.
set -euo pipefail
exec 1>&2

packages=(g++ cmake ninja-build pkg-config ca-certificates ffmpeg nlohmann-json3-dev
  libsoup-3.0-dev libbrotli-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libsodium-dev
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-gl)
if [[ ${1:-} == --tests ]]; then
  packages+=(libgtest-dev libgmock-dev curl minisign xvfb xauth x11-utils xdotool webkit2gtk-driver
    chromium)
fi
# The interface is built with Node.js; Debian's is used only when none is installed.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
((${#missing[@]})) || exit 0

if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "setup: these packages are missing: ${missing[*]}"
  echo "setup: run this script as root, or install sudo, or install them yourself:"
  echo "  apt-get install ${missing[*]}"
  exit 1
fi
echo "setup: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs what building and testing need, skipping what is already present.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config ffmpeg nlohmann-json3-dev libgtest-dev libgmock-dev
  libsoup-3.0-dev libbrotli-dev)
# The interface is built with Node.js; a node already on PATH (with its own npm) is kept.
if ! command -v node >/dev/null; then
  packages+=(nodejs npm)
fi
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

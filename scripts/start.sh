#!/usr/bin/env bash
# Sets up, builds and starts reelkit: the desktop window when there is a display, else browser
# mode (the same interface at the address it prints). Set-up and build output go to standard
# error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
{
  cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELKIT_TESTS=OFF >/dev/null
  cmake --build build-app --target reelkit
} >&2
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  exec build-app/reelkit
fi
echo "start: no display here, so reelkit runs in browser mode." \
  "Open the address it prints in a browser on this machine; Ctrl+C stops it." >&2
exec build-app/reelkit --serve

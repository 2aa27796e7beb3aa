#!/usr/bin/env bash
# Sets up, builds and starts reelkit. Until the desktop window lands this is the headless
# host: one JSON request per line on stdin, answers and events as JSON lines on stdout.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/reelkit --stdio

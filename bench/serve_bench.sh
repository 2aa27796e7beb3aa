#!/usr/bin/env bash
# WebSocket requests per second of `reelkit --serve`: one client, 20,000 get_videos_stats round
# trips (5 small files, a missing one and an unsupported one per request), one at a time and
# with 64 in flight.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

work=$(mktemp -d)
server=""
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
for n in 1 2 3 4 5; do head -c 1000 /dev/zero > "$work/clip$n.mp4"; done
videos=$(printf '"%s",' "$work"/clip*.mp4 "$work/missing.mov" "$work/notes.txt"); videos="[${videos%,}]"

XDG_CACHE_HOME="$work/cache" build/reelkit --serve --port 0 > "$work/address" &
server=$!
for _ in $(seq 1 100); do [[ -s $work/address ]] && break; sleep 0.1; done
line=$(head -1 "$work/address")
echo "server: $line"
for i in 1 2 3; do
  echo "== run $i"
  build/reelkit_serve_bench "$line" 20000 "$videos"
done
ps -o rss= -p "$server" | awk '{print "server RSS after the runs: " $1 " KiB"}'

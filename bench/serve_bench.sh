#!/usr/bin/env bash
# `reelkit --serve` over its WebSocket, one client:
#  - requests per second: 20,000 get_videos_stats round trips (5 small files, a missing one and
#    an unsupported one per request), one at a time and with 64 in flight;
#  - events per second: a convert job whose stand-in ffmpeg prints 200,000 progress lines as
#    fast as it can (a real ffmpeg reports twice a second), counted as they reach the client.
set -euo pipefail
source "$(dirname "$0")/server_scratch.sh"

for n in 1 2 3 4 5; do head -c 1000 /dev/zero > "$work/clip$n.mp4"; done
videos=$(printf '"%s",' "$work"/clip*.mp4 "$work/missing.mov" "$work/notes.txt"); videos="[${videos%,}]"

# A copy of the binary with the stand-in ffmpeg beside it; ffprobe is the real one on PATH.
mkdir -p "$work/app" "$work/videos" "$work/out"
cp build/reelkit "$work/app/reelkit"
awk 'BEGIN { for (i = 1; i <= 50000; i++) printf "out_time_us=%d\ntotal_size=%d\nout_time=00:00:01.000000\nprogress=continue\n", i * 20, i * 100 }' > "$work/lines.txt"
cat > "$work/app/ffmpeg" <<EOS
#!/bin/sh
for last; do :; done
: > "\$last"
exec cat "$work/lines.txt"
EOS
chmod +x "$work/app/ffmpeg"
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4 "$work/videos/clip.avi"
config=$(printf '{"filename_pattern": "{original_name}", "format": "mp4", "source_videos": ["%s"], "destination_folder": "%s", "remove_originals": false}' "$work/videos/clip.avi" "$work/out")

XDG_CACHE_HOME="$work/cache" "$work/app/reelkit" --serve --port 0 > "$work/address" &
server=$!
for _ in $(seq 1 100); do [[ -s $work/address ]] && break; sleep 0.1; done
line=$(head -1 "$work/address")
echo "server: $line"
for i in 1 2 3; do
  echo "== run $i"
  build/reelkit_serve_bench "$line" requests 20000 "$videos"
  rm -f "$work"/out/*
  build/reelkit_serve_bench "$line" events "$config"
done
ps -o rss= -p "$server" | awk '{print "server RSS after the runs: " $1 " KiB"}'

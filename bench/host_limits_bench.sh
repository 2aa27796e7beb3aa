#!/usr/bin/env bash
# Headless host on hostile request lines: how long it takes to answer, and its peak memory.
#  1. 240 KB of objects nested 20,000 deep, each with its key given twice;
#  2. 240 KB under the nesting limit: 200 levels of 1,000-byte keys, then 6,000 repeats;
#  3. a request line of 16 MiB + 1 KiB; 4. one of 64 MiB.
# Every line is followed by a small request, which must still be answered.
# Usage: bench/host_limits_bench.sh [reelkit binary, default build/reelkit]. Not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/reelkit}
if [[ ! -x "$binary" ]]; then
  bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
follow='{"id": 2, "cmd": "get_videos_stats", "args": {}}'

repeat() { # text count
  local n
  for ((n = 0; n < $2; n++)); do printf '%s' "$1"; done
}

{
  printf '{"id": 1, "cmd": "get_videos_stats", "args": '
  repeat '{"k":0,"k":' 20000; printf '0'; repeat '}' 20000; printf '}\n%s\n' "$follow"
} > "$work/deep.jsonl"

key=$(repeat k 1000)
{
  printf '{"id": 1, "cmd": "get_videos_stats", "args": '
  repeat "{\"$key\":" 200; printf '{'; repeat '"x":0,' 6000; printf '"x":0}'
  repeat '}' 200; printf '}\n%s\n' "$follow"
} > "$work/wide.jsonl"

long_line() { # bytes of paths
  awk -v bytes="$1" -v follow="$follow" 'BEGIN {
    printf "{\"id\": 1, \"cmd\": \"get_videos_stats\", \"args\": {\"videos\": [\"/nonexistent/first.mp4\""
    path = ", \"/nonexistent/folder/a-video-that-is-not-there.mp4\""
    for (n = 0; n < bytes; n += length(path)) printf "%s", path
    printf "]}}\n%s\n", follow
  }'
}
long_line $((16 * 1024 * 1024 + 1024)) > "$work/16mib.jsonl"
long_line $((64 * 1024 * 1024)) > "$work/64mib.jsonl"

for case in deep wide 16mib 64mib; do
  echo "== $case: $(head -1 "$work/$case.jsonl" | wc -c) bytes"
  for i in 1 2 3; do
    /usr/bin/time -f "host: %e s wall, %U s user, %M KiB max RSS" \
      "$binary" --stdio < "$work/$case.jsonl" > "$work/answers.jsonl" 2> "$work/time.txt" || true
    tail -1 "$work/time.txt"
  done
  head -1 "$work/answers.jsonl" | cut -c1-110
  grep -q '"id":2,"ok"' "$work/answers.jsonl" && echo "next request answered" \
    || echo "next request NOT answered"
done

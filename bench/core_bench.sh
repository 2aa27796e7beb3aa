#!/usr/bin/env bash
# Core figures: the runner's CPU cost per progress line (100,000 lines) and the headless
# host's cost answering 10,000 get_videos_stats requests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

echo "== runner: 100,000 progress lines"
for i in 1 2 3; do build/reelkit_runner_bench 100000 | tail -1; done

echo "== stdio host: 10,000 get_videos_stats requests"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 1 2 3 4 5; do head -c 1000 /dev/zero > "$work/clip$n.mp4"; done
videos=$(printf '"%s",' "$work"/clip*.mp4 "$work/missing.mov" "$work/notes.txt"); videos=${videos%,}
for i in $(seq 1 10000); do
  printf '{"id": %d, "cmd": "get_videos_stats", "args": {"videos": [%s]}}\n' "$i" "$videos"
done > "$work/requests.jsonl"
for i in 1 2 3; do
  /usr/bin/time -f "host: %e s wall, %U s user, %S s sys, %M KiB max RSS" \
    build/reelkit --stdio < "$work/requests.jsonl" > "$work/answers.jsonl"
done
echo "answers: $(grep -c '"ok"' "$work/answers.jsonl") of 10000"

#!/usr/bin/env bash
# Convert-and-move figures: 20 remux-able .mov files (H.264 + AAC, 30 s, 720p) to mp4
#  1. through the headless host (reelkit --stdio, one convert_and_move job),
#  2. with the same ffmpeg command lines run one after another by this script,
#  3. the same job with remove_originals on (each output is probed back before its source goes),
#  4. with HandBrakeCLI when it is installed (always re-encodes; for comparison only).
# Usage: bench/convert_bench.sh [build folder, default build]. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${CONVERT_BENCH_FILES:-20}
seconds=${CONVERT_BENCH_SECONDS:-30}

if [[ ! -x "$build/reelkit" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target reelkit >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

echo "== generating $files x ${seconds}s 1280x720 H.264 + AAC .mov"
for i in $(seq -w 1 "$files"); do
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac \
    -metadata creation_time=2024-05-01T10:00:00Z "$work/src/clip$i.mov"
done
echo "sources: $(du -sh "$work/src" | cut -f1)"
sync

echo "== reelkit --stdio, one job"
sources=$(printf '"%s",' "$work"/src/*.mov); sources=${sources%,}
request=$(printf '{"id": 1, "cmd": "convert_and_move", "args": {"config": {"filename_pattern": "{original_name}", "format": "mp4", "source_videos": [%s], "destination_folder": "%s", "remove_originals": false}}}' \
  "$sources" "$work/out-reelkit")
start=$(now)
echo "$request" | "$build/reelkit" --stdio > "$work/host.jsonl"
end=$(now)
reelkit_s=$(elapsed "$start" "$end")
grep -q '"id":1,"ok"' "$work/host.jsonl" || { echo "job failed:"; grep '"id":1' "$work/host.jsonl"; exit 1; }
echo "reelkit: ${reelkit_s} s wall, $(grep -c '"event"' "$work/host.jsonl") events," \
  "$(ls "$work/out-reelkit" | wc -l) outputs"

echo "== shell, the same ffmpeg command lines one after another"
head=(-hide_banner -loglevel error -nostats -nostdin -y)
mkdir -p "$work/out-shell"
start=$(now)
for src in "$work"/src/*.mov; do
  name=$(basename "$src" .mov)
  out="$work/out-shell/$name.mp4"
  ffmpeg "${head[@]}" -i "$src" -map 0:v:0 -map '0:a?' -sn -dn -c copy -f mp4 \
    -progress pipe:1 "$out.part" >/dev/null
  ffmpeg "${head[@]}" -i "$out.part" -c copy -movflags +faststart "$out"
  rm -f "$out.part"
done
end=$(now)
shell_s=$(elapsed "$start" "$end")
echo "shell: ${shell_s} s wall"

echo "== reelkit --stdio, one job with remove_originals (outputs verified before deletion)"
mkdir -p "$work/src-copy"
cp "$work"/src/*.mov "$work/src-copy/"
sync  # the copies' write-back must not be timed as part of the job
sources=$(printf '"%s",' "$work"/src-copy/*.mov); sources=${sources%,}
request=$(printf '{"id": 1, "cmd": "convert_and_move", "args": {"config": {"filename_pattern": "{original_name}", "format": "mp4", "source_videos": [%s], "destination_folder": "%s", "remove_originals": true}}}' \
  "$sources" "$work/out-verified")
start=$(now)
echo "$request" | "$build/reelkit" --stdio > "$work/host-verified.jsonl"
end=$(now)
verified_s=$(elapsed "$start" "$end")
grep -q '"id":1,"ok"' "$work/host-verified.jsonl" || { echo "job failed:"; grep '"id":1' "$work/host-verified.jsonl"; exit 1; }
echo "reelkit, removing originals: ${verified_s} s wall"

echo "== one ffprobe start-up (the unit of the per-file probe cost)"
start=$(now)
for _ in 1 2 3 4 5; do
  ffprobe -v error -print_format json -show_entries format=duration "$work/out-shell/clip01.mp4" >/dev/null
done
end=$(now)
probe_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 5 }')
echo "ffprobe: ${probe_s} s each"

handbrake_s=-
if command -v HandBrakeCLI >/dev/null; then
  echo "== HandBrakeCLI, preset \"Fast 720p30\" (re-encodes)"
  mkdir -p "$work/out-handbrake"
  start=$(now)
  for src in "$work"/src/*.mov; do
    HandBrakeCLI -i "$src" -o "$work/out-handbrake/$(basename "$src" .mov).mp4" \
      --preset "Fast 720p30" >/dev/null 2>&1
  done
  end=$(now)
  handbrake_s=$(elapsed "$start" "$end")
  echo "HandBrakeCLI: ${handbrake_s} s wall"
fi

echo "== summary ($files files)"
printf '%-22s %10s s\n' reelkit "$reelkit_s" "reelkit (verified)" "$verified_s" shell "$shell_s" \
  HandBrakeCLI "$handbrake_s"
awk -v r="$reelkit_s" -v v="$verified_s" -v s="$shell_s" \
  'BEGIN { printf "ratio to the bare lines: %.2fx, with verification %.2fx\n", r / s, v / s }'
cmp -s <(cd "$work/out-reelkit" && ls) <(cd "$work/out-shell" && ls) && echo "same output names"

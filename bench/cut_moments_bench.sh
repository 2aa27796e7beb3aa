#!/usr/bin/env bash
# Wall time of a cut_moments job (20 stream-copied clips out of one long 1080p H.264 + AAC
# .mov) through the headless host, against the same ffmpeg command lines run one after
# another by this script. The job should stay within 3 % of the plain command lines.
#
#   BUILD_DIR       build folder holding reelkit (default: build)
#   SOURCE_SECONDS  length of the generated source (default: 600)
#   FORMAT          mov (same container, one run per clip; default) or mp4 (copy through
#                   .mp4.part plus the faststart pass)
#   ROUNDS          timed rounds of each side (default: 3); the best of each is compared
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
seconds=${SOURCE_SECONDS:-600}
format=${FORMAT:-mov}
rounds=${ROUNDS:-3}

[[ -d $build ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target reelkit >/dev/null

out=bench/out
mkdir -p "$out"
src=$(realpath "$out")/cut_source_${seconds}s.mov
if [[ ! -s $src ]]; then
  echo "generating $src ($seconds s, 1920x1080, 25 fps) ..."
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac -shortest "$src.tmp.mov"
  mv "$src.tmp.mov" "$src"
fi

# 20 moments spread over the source: 5 s before and 10 s after each point.
count=20
before=5
after=10
values=()
for ((i = 0; i < count; i++)); do
  values+=("$(awk -v s="$seconds" -v i="$i" -v n="$count" 'BEGIN { printf "%.3f", 10 + i * (s - 25) / n }')")
done

job_dir=$(realpath "$out")/cut_job
shell_dir=$(realpath "$out")/cut_shell
request=$(realpath "$out")/cut_request.jsonl
{
  printf '{"id": 1, "cmd": "cut_moments", "args": {"config": {"filename_pattern": "{moment_number}-{moment_name}", "format": "%s", "destination_folder": "%s", "moments": [' "$format" "$job_dir"
  for ((i = 0; i < count; i++)); do
    ((i > 0)) && printf ', '
    printf '{"video": "%s", "value": %s, "before": %s, "after": %s, "name": "m%d"}' \
      "$src" "${values[i]}" "$before" "$after" "$((i + 1))"
  done
  printf ']}}}\n'
} > "$request"

head_args=(-hide_banner -loglevel error -nostats -nostdin -y)
# The command lines the job runs for each clip (source .mov, so H.264 + AAC).
shell_cut() {
  local i s d name
  for ((i = 0; i < count; i++)); do
    s=$(awk -v v="${values[i]}" -v b="$before" 'BEGIN { x = v - b; if (x < 0) x = 0; printf "%.3f", x }')
    d=$(awk -v v="${values[i]}" -v b="$before" -v a="$after" 'BEGIN { x = v - b; if (x < 0) x = 0; printf "%.3f", v + a - x }')
    name="$shell_dir/$((i + 1))-m$((i + 1))"
    if [[ $format == mov ]]; then
      ffmpeg "${head_args[@]}" -i "$src" -ss "$s" -t "$d" -map 0:v:0 '-map' '0:a?' -sn -dn \
        -c copy -progress pipe:1 "$name.mov" > /dev/null
    else
      ffmpeg "${head_args[@]}" -ss "$s" -t "$d" -i "$src" -map 0:v:0 '-map' '0:a?' -sn -dn \
        -c copy -f mp4 -progress pipe:1 "$name.mp4.part" > /dev/null
      ffmpeg "${head_args[@]}" -i "$name.mp4.part" -c copy -movflags +faststart "$name.mp4"
      rm -f "$name.mp4.part"
    fi
  done
}

now() { date +%s.%N; }

run_job() {
  rm -rf "$job_dir"
  local t0 t1
  t0=$(now)
  "$build/reelkit" --stdio < "$request" > "$out/cut_answers.jsonl"
  t1=$(now)
  grep -q '"id":1,"ok"' "$out/cut_answers.jsonl" || { echo "job failed:"; grep '"id":1' "$out/cut_answers.jsonl"; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

run_shell() {
  rm -rf "$shell_dir"
  mkdir -p "$shell_dir"
  local t0 t1
  t0=$(now)
  shell_cut
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

# One untimed pass of each warms the page cache.
run_shell > /dev/null
run_job > /dev/null
best_job=
best_shell=
for ((r = 1; r <= rounds; r++)); do
  s=$(run_shell)
  j=$(run_job)
  echo "round $r: shell ${s} s, job ${j} s"
  best_shell=$(awk -v x="$s" -v y="$best_shell" 'BEGIN { print (y == "" || x < y) ? x : y }')
  best_job=$(awk -v x="$j" -v y="$best_job" 'BEGIN { print (y == "" || x < y) ? x : y }')
done

clips=$(ls "$job_dir" | wc -l)
echo "source: ${seconds} s 1080p25 H.264 + AAC .mov; output $format; $count moments, $clips clips"
echo "shell command lines: ${best_shell} s (best of $rounds)"
echo "reelkit job:         ${best_job} s (best of $rounds)"
awk -v j="$best_job" -v s="$best_shell" 'BEGIN { printf "ratio job/shell: %.3f (goal <= 1.030)\n", j / s }'

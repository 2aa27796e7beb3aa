#!/usr/bin/env bash
# Preview service timings, run by hand (not in CI):
#   1. a cache hit through `reelkit --stdio` against one bare ffprobe run of the same file
#      (a hit is one status read, one folder listing and one probe; goal: at most 1.3x);
#   2. producing the preview of a 60 s 1080p H.264 file against the same ffmpeg command line
#      run directly (goal: within 5 %).
# Usage: bench/preview_bench.sh [path/to/reelkit]   (default: build/reelkit)
# Environment: HIT_RUNS (default 60), MAKE_RUNS (default 3).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
reelkit=${1:-$repo/build/reelkit}
hit_runs=${HIT_RUNS:-60}
make_runs=${MAKE_RUNS:-3}
out=$repo/bench/out
cache_home=$out/cache
mkdir -p "$out"
[[ -x $reelkit ]] || { echo "no reelkit binary at $reelkit" >&2; exit 1; }

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

source_file=$out/source_1080p_60s.mp4
if [[ ! -s $source_file ]]; then
    echo "generating $source_file ..."
    ffmpeg -hide_banner -loglevel error -y -f lavfi \
        -i "testsrc2=size=1920x1080:rate=30:duration=60" \
        -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p "$source_file"
fi

# One long-running host; requests go in one at a time and are timed up to their answer line.
coproc HOST { XDG_CACHE_HOME=$cache_home exec "$reelkit" --stdio; }
request_counter=0
last_answer=
ask_preview() {
    request_counter=$((request_counter + 1))
    local id="r$request_counter" line
    printf '{"id":"%s","cmd":"prepare_preview","args":{"inputPath":"%s"}}\n' "$id" "$1" >&"${HOST[1]}"
    while IFS= read -r line <&"${HOST[0]}"; do
        if [[ $line == *"\"id\":\"$id\""* ]]; then
            last_answer=$line
            [[ $line == *'"ok":'* ]] || { echo "request failed: $line" >&2; return 1; }
            return 0
        fi
    done
    echo "host ended early" >&2
    return 1
}
stop_host() {
    exec {HOST[1]}>&-
    wait "$HOST_PID" 2>/dev/null || true
}

probe_once() {
    ffprobe -v error -print_format json \
        -show_entries "format=duration:format_tags=creation_time:stream=codec_type,codec_name" \
        "$1" >/dev/null
}

# --- 1. cache hit --------------------------------------------------------------------------
rm -rf "$cache_home"
echo "warming the cache (first production) ..."
ask_preview "$source_file"
preview_path=$(sed -E 's/.*"ok":"([^"]*)".*/\1/' <<<"$last_answer")
echo "preview: $preview_path ($(stat -c %s "$preview_path") bytes)"

hits=()
probes=()
for ((i = 0; i < hit_runs; i++)); do
    t0=$(now_ns); ask_preview "$source_file"; t1=$(now_ns)
    hits+=($((t1 - t0)))
    t0=$(now_ns); probe_once "$source_file"; t1=$(now_ns)
    probes+=($((t1 - t0)))
done
hit_median=$(printf '%s\n' "${hits[@]}" | median)
probe_median=$(printf '%s\n' "${probes[@]}" | median)

# --- 2. production against the bare ffmpeg command ----------------------------------------------
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$source_file")
duration=$(awk -v d="$duration" 'BEGIN { printf "%.3f", d }')
direct_out=$out/direct_preview.mp4
direct_args=(-y -hide_banner -loglevel error -nostdin -t "$duration" -i "$source_file"
    -map "0:v:0?" -an -sn -dn -c:v libx264 -pix_fmt yuv420p -preset ultrafast -crf 32
    -tune fastdecode -vf "fps=24,scale=-2:720:force_original_aspect_ratio=decrease"
    -threads 0 -movflags +faststart -f mp4 "$direct_out")

makes=()
directs=()
for ((i = 0; i < make_runs; i++)); do
    rm -f "$preview_path"
    t0=$(now_ns); ask_preview "$source_file"; t1=$(now_ns)
    makes+=($((t1 - t0)))
    t0=$(now_ns); ffmpeg "${direct_args[@]}"; t1=$(now_ns)
    directs+=($((t1 - t0)))
done
stop_host
make_median=$(printf '%s\n' "${makes[@]}" | median)
direct_median=$(printf '%s\n' "${directs[@]}" | median)

echo
echo "cache hit (median of $hit_runs):   $(ms "$hit_median") ms"
echo "bare ffprobe (median of $hit_runs): $(ms "$probe_median") ms"
echo "hit / probe:                     $(ratio "$hit_median" "$probe_median")  (goal <= 1.3)"
echo
echo "production (median of $make_runs):     $(ms "$make_median") ms   [$(for v in "${makes[@]}"; do printf '%s ' "$(ms "$v")"; done)]"
echo "direct ffmpeg (median of $make_runs):  $(ms "$direct_median") ms   [$(for v in "${directs[@]}"; do printf '%s ' "$(ms "$v")"; done)]"
echo "production / direct:             $(ratio "$make_median" "$direct_median")  (goal <= 1.05)"

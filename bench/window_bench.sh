#!/usr/bin/env bash
# The window's start-up time and memory, against the floor of a bare WebKitGTK window on an
# empty page (build/reelkit_bare_window_bench), on a private X server (Xvfb).
#
# Method: WebKitWebDriver starts each program (--automation) the way the window tests do. The
# clock starts just before the session request (which launches the program) and stops when the
# view's document is complete; for reelkit the page must also have a WebSocket open to /ipc and
# its get_videos_stats answered, checked from the page in the same poll. Memory: proportional
# set size (Pss, /proc/PID/smaps_rollup) summed over the program and every process below it
# (WebKitWebProcess, WebKitNetworkProcess) once the page is loaded. Each program runs once to
# warm up, then $runs times with a fresh HOME (one GStreamer plugin registry shared by all, as a
# user has one); the median is printed. WebKitWebDriver's own work is in both figures alike.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
runs=${1:-5}

work=$(mktemp -d)
xvfb=""
driver=""
cleanup() {
  for pid in $driver $xvfb; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1000x24 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 100); do [[ -s $work/display ]] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"

port=$((20000 + RANDOM % 20000))
wd="http://127.0.0.1:$port"
now_ms() { echo $(($(date +%s%N) / 1000000)); }

pss_of_tree() {
  local total=0 pid queue=("$1")
  while ((${#queue[@]})); do
    pid=${queue[0]}; queue=("${queue[@]:1}")
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do queue+=("$child"); done
  done
  echo "$total"
}

# One measured start: prints "<ms> <Pss KiB>" once the program and its driver have ended.
measure() {
  local binary=$1 ready=$2 home
  home=$(mktemp -d "$work/home.XXXX")
  env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR DISPLAY="$display" HOME="$home" \
    XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" GST_REGISTRY="$work/gst-registry.bin" \
    WebKitWebDriver --port=$port >/dev/null 2>&1 &
  driver=$!
  for _ in $(seq 1 200); do curl -sf "$wd/status" >/dev/null && break; sleep 0.05; done
  local start session state
  start=$(now_ms)
  session=$(curl -sf -X POST "$wd/session" -d "{\"capabilities\":{\"alwaysMatch\":{\"webkitgtk:browserOptions\":{\"binary\":\"$binary\",\"args\":[\"--automation\"]}}}}" |
    sed -E 's/.*"sessionId":"([^"]+)".*/\1/')
  for _ in $(seq 1 3000); do
    state=$(curl -sf -X POST "$wd/session/$session/execute/sync" -d "{\"script\":\"$ready\",\"args\":[]}" || true)
    [[ $state == '{"value":true}' ]] && break
    sleep 0.005
  done
  local elapsed=$(($(now_ms) - start))
  local program
  program=$(cat /proc/"$driver"/task/*/children | tr " " "\n" | grep -m1 .)
  sleep 1  # let the page settle before reading memory
  local pss
  pss=$(pss_of_tree "$program")
  curl -sf -X DELETE "$wd/session/$session" >/dev/null || true
  kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true
  driver=""
  echo "$elapsed $pss"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

report() {
  local name=$1 binary=$2 ready=$3 times=() pss=()
  measure "$binary" "$ready" > /dev/null  # warm-up: page cache, GStreamer's plugin registry
  for _ in $(seq 1 "$runs"); do
    measure "$binary" "$ready" > "$work/result"
    read -r t p < "$work/result"
    times+=("$t"); pss+=("$p")
  done
  echo "$name: start to loaded page $(printf '%s\n' "${times[@]}" | median) ms" \
    "(runs: ${times[*]}), Pss of all its processes $(printf '%s\n' "${pss[@]}" | median) KiB"
}

# reelkit's placeholder page: document complete, then a WebSocket round trip from the page.
reelkit_ready="if (document.readyState !== 'complete') return false; if (!window.__bench) { window.__bench = 'pending'; const s = new WebSocket('ws://' + location.host + '/ipc'); s.onopen = () => s.send(JSON.stringify({id: 1, cmd: 'get_videos_stats', args: {}})); s.onmessage = () => { window.__bench = 'answered'; }; } return window.__bench === 'answered';"
bare_ready="return document.readyState === 'complete';"

report "bare WebKitGTK window" "$PWD/build/reelkit_bare_window_bench" "$bare_ready"
report "reelkit window" "$PWD/build/reelkit" "$reelkit_ready"

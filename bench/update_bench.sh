#!/usr/bin/env bash
# The self-updater on loopback, against a release signed by the real minisign tool:
#  - check: the median time of 50 checks that find an update (ms);
#  - download + verification + install of a 256 MB artifact (MB/s, median of 5; the install
#    flushes the file to disk), next to `curl` saving the same file followed by `minisign -V`
#    of it (MB/s, median of 5; no flush).
# The same in-memory server on 127.0.0.1 serves both.
set -euo pipefail
source "$(dirname "$0")/server_scratch.sh"
size_mb=${UPDATE_BENCH_MB:-256}

mkdir -p "$work/site" "$work/key" "$work/app"
minisign -G -W -p "$work/key/key.pub" -s "$work/key/key.sec" >/dev/null
head -c "$((size_mb * 1000 * 1000))" /dev/urandom > "$work/site/reelkit"
minisign -S -s "$work/key/key.sec" -m "$work/site/reelkit" -x "$work/reelkit.minisig" >/dev/null
key=$(base64 -w0 "$work/key/key.pub")
printf '{"version": "9.0.0", "platforms": {"linux-x86_64": {"url": "http://127.0.0.1:@PORT@/reelkit", "signature": "%s"}}}' \
  "$(base64 -w0 "$work/reelkit.minisig")" > "$work/site/latest.json"

coproc SERVER { build/reelkit_update_bench serve "$work/site"; }
server=$SERVER_PID
read -r _ port <&"${SERVER[0]}"
endpoint="http://127.0.0.1:$port/latest.json"

echo "check (median of 50): $(build/reelkit_update_bench check "$endpoint" "$key" 50) ms"

head -c 1000 /dev/zero > "$work/app/reelkit"
echo "reelkit download + verify + install, ${size_mb} MB (median of 5): $(build/reelkit_update_bench install "$endpoint" "$key" "$work/app/reelkit" 5) MB/s"

rates=()
for _ in 1 2 3 4 5; do
  rm -f "$work/got"
  start=$(date +%s.%N)
  curl -s -o "$work/got" "http://127.0.0.1:$port/reelkit"
  minisign -V -q -p "$work/key/key.pub" -m "$work/got" -x "$work/reelkit.minisig"
  end=$(date +%s.%N)
  rates+=("$(echo "$size_mb / ($end - $start)" | bc -l)")
done
median=$(printf '%s\n' "${rates[@]}" | sort -g | sed -n 3p)
printf 'curl + minisign -V, %s MB (median of 5): %.1f MB/s\n' "$size_mb" "$median"
eval "exec ${SERVER[1]}>&-"  # end of its input: the server stops
wait "$server"
server=""

# Sourced by the benchmarks that run a server: builds the optimised binaries, makes a scratch
# folder `$work`, and on exit stops the server whose pid is in `$server` and removes the folder.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

work=$(mktemp -d)
server=""
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

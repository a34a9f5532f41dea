#!/usr/bin/env bash
# Runs examples/demo.py through the Python module of a build against the test server in depot mode
# (the sample depot examples/depot/), on a free loopback port: examples/demo.sh [build-dir].
# The demo runs with its own HOME and settings files, so nothing of the caller's is read or
# written, and the server is stopped however the demo ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/zvdemo.XXXXXX")
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

for v in $(env | sed -n 's/^\(ZV[A-Za-z0-9_]*\)=.*/\1/p'); do unset "$v"; done
export HOME=$work/home ZVENVIRO=$work/home/.zvenviro ZVTRUST=$work/home/.zvtrust
export ZVTICKETS=$work/home/.zvtickets LC_ALL=C.UTF-8
mkdir -p "$HOME" "$work/ws"

# The server prints its port on its first line once it listens.
(cd "$top" && exec /usr/bin/python3 -m testserver --depot "$top/examples/depot" \
   --msgcodes "$build/generated/msgcodes.json" --idle 60) >"$work/port" 2>"$work/server.log" &
server=$!
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$work/port" 2>/dev/null || true)
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if ! [[ "$port" =~ ^[0-9]+$ ]]; then
  echo "demo: the test server did not start" >&2
  cat "$work/server.log" >&2
  exit 1
fi
echo "demo: test server in depot mode on 127.0.0.1:$port"

cd "$work/ws"
PYTHONPATH="$build/python:$top/python" /usr/bin/python3 "$top/examples/demo.py" \
  --port "127.0.0.1:$port" --root "$work/ws"

#!/usr/bin/env bash
# Runs examples/demo.py through the Python module of a build against the test server in depot mode
# (the sample depot examples/depot/), on a free loopback port: examples/demo.sh [build-dir].
# The demo runs with its own HOME and settings files, so nothing of the caller's is read or
# written, and the server is stopped however the demo ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)

. "$top/testserver/depot-session.sh"
zv_session demo
mkdir -p "$work/ws"

zv_start_depot "$top" "$build" 60
echo "demo: test server in depot mode on 127.0.0.1:$port"

cd "$work/ws"
PYTHONPATH="$build/python:$top/python" /usr/bin/python3 "$top/examples/demo.py" \
  --port "127.0.0.1:$port" --root "$work/ws"

#!/usr/bin/env bash
# Runs each Python example against its own test server in depot mode (the sample depot
# examples/depot/), each in a fresh hermetic home and workspace, through the Python module of a
# build: examples/examples.sh [build-dir] [example.py...]. Every example checks what it shows
# and exits non-zero when something is not so.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
shift || true
[ $# -gt 0 ] || set -- sync_submit.py merge.py view_map.py

. "$top/testserver/depot-session.sh"
for example in "$@"; do
  (
    zv_session "${example%.py}"
    zv_start_depot "$top" "$build" 30
    mkdir -p "$work/ws"
    cd "$work/ws"
    echo "== $example"
    PYTHONPATH="$build/python:$top/python" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 \
      "$top/examples/python/$example" --port "127.0.0.1:$port" --root "$work/ws"
  )
done

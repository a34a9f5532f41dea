#!/usr/bin/env bash
# Tagged output into a script's OutputStat against the Python module: see clientuser_records.py.
# usage: bench/clientuser_records.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
if ! compgen -G "$build/python/ZVAPI*.so" >/dev/null || [ ! -x "$build/bench/zv_clientuser_records" ]; then
  echo "clientuser.records: skipped (no ZVAPI module or zv_clientuser_records under $build)"
  exit 0
fi
exec /usr/bin/python3 "$here/clientuser_records.py" "$build"

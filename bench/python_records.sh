#!/usr/bin/env bash
# Tagged output through the Python module against building the same dicts in Python: see
# python_records.py. usage: bench/python_records.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
if ! compgen -G "$build/python/ZVAPI*.so" >/dev/null; then
  echo "python.records: skipped (no ZVAPI module under $build/python)"
  exit 0
fi
exec /usr/bin/python3 "$here/python_records.py" "$build"

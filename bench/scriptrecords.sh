#!/usr/bin/env bash
# The script client object's 100,000-record command run 100 times: the script heap and the
# resident size stay flat (see scriptrecords_bench.cc). usage: bench/scriptrecords.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
exec "$build/bench/bench_scriptrecords" --flat-memory

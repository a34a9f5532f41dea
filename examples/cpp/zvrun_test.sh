#!/usr/bin/env bash
# Runs zvrun (examples/cpp, built against an installed copy) against the test server in depot mode
# on 127.0.0.1:PORT: tagged info, a login answered on standard input, and with the example
# extension examples/lua/guard.53.lua switched on, a wildcard delete refused before it is sent
# while other commands go on. zvrun_test.sh ZVRUN PORT (in the caller's hermetic home).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zvrun=$1
export ZVPORT=127.0.0.1:$2 ZVUSER=demo
out=$(mktemp -d "${TMPDIR:-/tmp}/zvrun.XXXXXX")
trap 'rm -rf "$out"' EXIT

fail() {
  echo "zvrun: $1" >&2
  for f in "$out"/*; do echo "-- $f" >&2; cat "$f" >&2; done
  exit 1
}

"$zvrun" info >"$out/info" || fail "info failed"
grep -qx "userName demo" "$out/info" || fail "no tagged userName"

echo demo-pass | "$zvrun" login >"$out/login" 2>"$out/login.err" || fail "login failed"
grep -qx "User demo logged in." "$out/login" || fail "no login"

# Extension files must be the user's and writable by nobody else: a folder of its own.
mkdir -m 700 "$out/ext"
install -m 600 "$here/../lua/guard.53.lua" "$out/ext/"
export ZVEXTENSIONS=$out/ext/guard
if "$zvrun" delete '//depot/...' >"$out/delete" 2>"$out/delete.err"; then
  fail "the wildcard delete was not refused"
fi
grep -q "delete //depot/...: name the files one by one" "$out/delete.err" || fail "no reason"
grep -q "Command rejected in 'preCommand'" "$out/delete.err" || fail "no rejection"
"$zvrun" files '//depot/src/...' >"$out/files" || fail "files failed with the extension on"
grep -qx "depotFile //depot/src/hello.py" "$out/files" || fail "no files with the extension on"
echo "zvrun: info, login and the guard extension work"

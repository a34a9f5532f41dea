#!/usr/bin/env bash
# Configures the tree the lean way (no tests, no benchmarks) where neither GoogleTest nor Google
# Benchmark can be found, checks that no test or benchmark target came of it, builds and installs it
# into a temporary prefix, and builds outside programs against what was installed: with
# find_package, once more where the script library's packages cannot be found, and with each
# pkg-config file. It runs them (the client ones against the test server), builds and runs the C++
# example (examples/cpp, with the example extension), then imports the installed package ZV in a
# fresh interpreter whose path holds only that prefix, finds the module's stub file beside the
# module, and runs one command.
# install_test.sh <libdir> <c++ compiler>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
libdir=$1
cxx=$2

. "$top/testserver/depot-session.sh"
zv_session install
lean=$work/lean
prefix=$work/prefix

fail() {
  echo "install: $1" >&2
  [ -z "${2:-}" ] || cat "$2" >&2
  exit 1
}

cmake -S "$top" -B "$lean" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
  -DZV_TESTS=OFF -DZV_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/lean.log" 2>&1 ||
  fail "the lean configure failed" "$work/lean.log"
if cmake --build "$lean" --target help | grep -E '(^|/)(test_|bench_|fuzz|zv_chunkmap|zv_clientuser)'; then
  fail "the lean build has the test or benchmark targets above"
fi
ctest --test-dir "$lean" -N | grep -qx "Total Tests: 0" || fail "the lean build has tests"
cmake --build "$lean" -j 8 >>"$work/lean.log" 2>&1 || fail "the lean build failed" "$work/lean.log"

cmake --install "$lean" --prefix "$prefix" >"$work/install.log"
test -f "$prefix/include/zv/client/clientapi.h"
for library in zvcore zvblake3 zvclient zvscript; do
  test -f "$prefix/$libdir/lib$library.a" || fail "lib$library.a was not installed"
done
if find "$prefix/include" -name '*private.h' | grep -q .; then
  fail "private headers were installed"
fi

# consumer NAME SOURCE cmake-option...: the outside programs of SOURCE built in $work/NAME.
consumer() {
  local dir=$work/$1 source=$2
  shift 2
  { cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$prefix" "$@" && cmake --build "$dir"; } >"$dir.log" 2>&1 ||
    fail "the outside programs of $dir did not build" "$dir.log"
}
consumer full "$here/consumer" -DZV_EXPECT=zvscript
# SQLite, libcurl and Lua are looked up for the script library alone: the lower libraries are
# there without them (pkg-config, searching an empty folder, finds no Lua).
mkdir "$work/nomodules"
PKG_CONFIG_LIBDIR=$work/nomodules consumer lower "$here/consumer" -DZV_ABSENT=zvscript \
  -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON

pc() { PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config "$@"; }
# Each library's file brings its own packages and those of the libraries below it, no more.
for rule in "zvcore:zvclient|curl|sqlite|lua" "zvclient:zvscript|curl|sqlite|lua"; do
  libs=$(pc --libs "${rule%%:*}")
  if grep -qE "${rule#*:}" <<<"$libs"; then
    fail "pkg-config ${rule%%:*} brings more than its own: $libs"
  fi
done
# shellcheck disable=SC2046
"$cxx" -std=c++20 -o "$work/zvdigest-zvcore" "$here/consumer/zvdigest.cc" \
  $(pc --cflags --libs zvcore)
for module in zvclient zvscript zv; do
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -o "$work/zvinfo-$module" "$here/consumer/zvinfo.cc" \
    $(pc --cflags --libs "$module")
done

text="an installed core"
md5=$(/usr/bin/python3 -c 'import hashlib, sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest())' "$text")
blake3=$(printf %s "$text" | b3sum --no-names)
for program in "$work/full/zvdigest" "$work/lower/zvdigest" "$work/zvdigest-zvcore"; do
  out=$("$program" "$text")
  [ "$out" = "${md5^^} ${blake3^^}" ] || fail "$program said $out, not ${md5^^} ${blake3^^}"
done

zv_start_depot "$top" "$lean" 30

cd "$work"
for program in "$work/full/zvinfo" "$work/full/zvinfo_script" "$work/lower/zvinfo" \
               "$work/zvinfo-zvclient" "$work/zvinfo-zvscript" "$work/zvinfo-zv"; do
  out=$("$program" "127.0.0.1:$port" installer)
  if ! grep -qx "User name: installer" <<<"$out"; then
    echo "install: $program said:" >&2
    echo "$out" >&2
    exit 1
  fi
done

# The C++ example, with the example extension.
consumer zvrun "$top/examples/cpp"
"$top/examples/cpp/zvrun_test.sh" "$work/zvrun/zvrun" "$port"

# The interpreter's own idea of the prefix's platform site-packages, and nothing else on the path.
site=$(/usr/bin/python3 -c "import sysconfig, sys; print(sysconfig.get_path('platlib', \
'posix_prefix', vars={'platbase': sys.argv[1], 'base': sys.argv[1]}))" "$prefix")
env -i HOME="$HOME" PATH=/usr/bin:/bin LC_ALL=C.UTF-8 PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -s - "$site" "127.0.0.1:$port" <<'PY'
import os
import sys

site, port = sys.argv[1], sys.argv[2]
import ZV
import ZVAPI

for module in (ZV, ZVAPI):
    assert module.__file__.startswith(site + "/"), module.__file__
# The module's types beside it, and the package marked as typed.
assert os.path.isfile(os.path.join(site, "ZVAPI.pyi"))
assert os.path.isfile(os.path.join(site, "ZV", "py.typed"))
zv = ZV.ZV(port=port, user="installer")
zv.connect()
info = zv.run("info")[0]
assert info["userName"] == "installer", info
zv.disconnect()
PY
echo "install: the lean build's libraries, package and module work from $prefix"

#!/usr/bin/env bash
# Installs a build into a temporary prefix, builds an outside program against what was installed
# (with find_package, and once more with pkg-config) and runs it against the test server, builds
# and runs the C++ example (examples/cpp, with the example extension), then
# imports the installed package ZV in a fresh interpreter whose path holds only that prefix and
# runs one command. install_test.sh <build> <libdir> <c++ compiler>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
libdir=$2
cxx=$3

. "$top/testserver/depot-session.sh"
zv_session install
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
test -f "$prefix/include/zv/client/clientapi.h"
test -f "$prefix/$libdir/libzvcore.a" && test -f "$prefix/$libdir/libzvclient.a"
if find "$prefix/include" -name '*private.h' | grep -q .; then
  echo "install: private headers were installed" >&2
  exit 1
fi

expect=""
[ -f "$prefix/$libdir/libzvscript.a" ] && expect=zvscript
cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DZV_EXPECT="$expect" >"$work/consumer.log" || { cat "$work/consumer.log" >&2; exit 1; }
cmake --build "$work/consumer" >>"$work/consumer.log" || { cat "$work/consumer.log" >&2; exit 1; }
# shellcheck disable=SC2046
"$cxx" -std=c++20 -o "$work/zvinfo-pc" "$here/consumer/zvinfo.cc" \
  $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs zv)

zv_start_depot "$top" "$build" 30

cd "$work"
programs=("$work/consumer/zvinfo" "$work/zvinfo-pc")
[ -n "$expect" ] && programs+=("$work/consumer/zvinfo_script")
for program in "${programs[@]}"; do
  out=$("$program" "127.0.0.1:$port" installer)
  if ! grep -qx "User name: installer" <<<"$out"; then
    echo "install: $program said:" >&2
    echo "$out" >&2
    exit 1
  fi
done

# The C++ example, with the example extension (it needs the script library).
if [ -n "$expect" ]; then
  cmake -S "$top/examples/cpp" -B "$work/zvrun" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/zvrun.log" && cmake --build "$work/zvrun" >>"$work/zvrun.log" \
    || { cat "$work/zvrun.log" >&2; exit 1; }
  "$top/examples/cpp/zvrun_test.sh" "$work/zvrun/zvrun" "$port"
fi

# The interpreter's own idea of the prefix's platform site-packages, and nothing else on the path.
site=$(/usr/bin/python3 -c "import sysconfig, sys; print(sysconfig.get_path('platlib', \
'posix_prefix', vars={'platbase': sys.argv[1], 'base': sys.argv[1]}))" "$prefix")
env -i HOME="$HOME" PATH=/usr/bin:/bin LC_ALL=C.UTF-8 PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -s - "$site" "127.0.0.1:$port" <<'PY'
import sys

site, port = sys.argv[1], sys.argv[2]
import ZV
import ZVAPI

for module in (ZV, ZVAPI):
    assert module.__file__.startswith(site + "/"), module.__file__
zv = ZV.ZV(port=port, user="installer")
zv.connect()
info = zv.run("info")[0]
assert info["userName"] == "installer", info
zv.disconnect()
PY
echo "install: library, package and module work from $prefix"

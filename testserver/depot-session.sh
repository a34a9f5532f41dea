# Sourced by the shell scripts that run a program against the test server in depot mode.
# zv_session NAME: a temporary folder $work with a hermetic home (HOME, ZVENVIRO, ZVTRUST, ZVTICKETS
# inside it, no inherited ZV* setting, LC_ALL pinned), removed with the server on exit.
# zv_start_depot TOP BUILD IDLE: the server on a free port, serving TOP/examples/depot; sets $port.

zv_session() {
  zv_name=$1
  work=$(mktemp -d "${TMPDIR:-/tmp}/zv$zv_name.XXXXXX")
  server=""
  trap zv_session_end EXIT
  for v in $(env | sed -n 's/^\(ZV[A-Za-z0-9_]*\)=.*/\1/p'); do unset "$v"; done
  export HOME=$work/home ZVENVIRO=$work/home/.zvenviro ZVTRUST=$work/home/.zvtrust
  export ZVTICKETS=$work/home/.zvtickets LC_ALL=C.UTF-8
  mkdir -p "$HOME"
}

zv_session_end() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}

zv_start_depot() {
  local top=$1 build=$2 idle=$3
  # The server prints its port on its first line once it listens.
  (cd "$top" && exec /usr/bin/python3 -m testserver --depot "$top/examples/depot" \
     --msgcodes "$build/generated/msgcodes.json" --idle "$idle") >"$work/port" 2>"$work/server.log" &
  server=$!
  port=""
  for _ in $(seq 100); do
    port=$(head -n 1 "$work/port" 2>/dev/null || true)
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if ! [[ "$port" =~ ^[0-9]+$ ]]; then
    echo "$zv_name: the test server did not start" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
}

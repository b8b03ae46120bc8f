# Shell helpers for the benchmark runners: background loopback helpers that
# announce their port, and bounded stops by pid. Source it; needs bash.

# The helpers import one another; leave no byte-code beside them.
export PYTHONDONTWRITEBYTECODE=1
net_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
helper_pids=()

# is_running PID: true while PID is a live process (an unreaped child that
# has exited is not).
is_running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != [ZX] ]]
}

# start_helper OUT_FILE SCRIPT ARG... : starts bench/net/SCRIPT in the
# background (owned by this shell), waits up to 15 s for its "port=N" line and
# sets HELPER_PID and HELPER_PORT.
start_helper() {
  local out=$1 script=$2 i
  shift 2
  python3 "$net_dir/$script" "$@" --owner-pid $$ >"$out" 2>"$out.err" &
  HELPER_PID=$!
  helper_pids+=("$HELPER_PID")
  for ((i = 0; i < 150; i++)); do
    HELPER_PORT=$(sed -n 's/^port=//p' "$out")
    [[ -n $HELPER_PORT ]] && return 0
    is_running "$HELPER_PID" || break
    sleep 0.1
  done
  echo "$script did not start: $(cat "$out.err")" >&2
  stop_helper "$HELPER_PID"
  return 1
}

# stop_helper PID: SIGTERM, then SIGKILL if it is still there after 5 s.
stop_helper() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    is_running "$pid" || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# wait_helper PID SECONDS: waits for a helper to end by itself, then stops it.
wait_helper() {
  local pid=$1 i
  for ((i = 0; i < $2 * 10; i++)); do
    is_running "$pid" || break
    sleep 0.1
  done
  stop_helper "$pid"
}

stop_all_helpers() {
  local pid
  [[ -z ${CLIENT_PID:-} ]] || stop_helper "$CLIENT_PID"
  for pid in "${helper_pids[@]}"; do stop_helper "$pid"; done
  helper_pids=()
}

# run_bounded LIMIT_S OUT ERR REPORT CMD...: runs CMD under run_bounded.py in
# the background and waits for it, so that a signal to the runner is handled
# at once (its trap stops the client) rather than after the client ends.
run_bounded() {
  local limit=$1 out=$2 err=$3 report=$4
  shift 4
  python3 "$net_dir/run_bounded.py" --timeout "$limit" --report "$report" -- "$@" >"$out" 2>"$err" &
  CLIENT_PID=$!
  wait "$CLIENT_PID" || true
  CLIENT_PID=""
}

# field NAME TEXT: the value of NAME=value in TEXT, or "-".
field() {
  local v
  v=$(grep -o "\b$1=[^ ]*" <<<"$2" | head -1 | cut -d= -f2)
  echo "${v:--}"
}

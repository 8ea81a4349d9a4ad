#!/usr/bin/env bash
# Memory of a windowed desk with the front-end loaded (the whole process tree:
# tallyra-desk and the web engine's helper processes) and of a --headless desk
# at rest. Both run against the backend simulator in a temporary home; the
# windowed one under Xvfb, as the cashier's desk would show it.
#   bench/shell_memory/run.sh [BUILD_DIR]     (default: build)
# Prints VmRSS and the proportional set size (PSS, shared pages split between
# the processes that map them) of the tree, a few seconds after the page loaded.
set -euo pipefail
BUILD="${1:-build}"
BIN="$BUILD/bin"
for program in tallyra-desk tallyra-backend-sim; do
    [ -x "$BIN/$program" ] || { echo "$BIN/$program is missing: cmake --build $BUILD" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing" >&2; exit 1; }

WORK=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

SIM_PORT=$(free_port)
"$BIN/tallyra-backend-sim" --port "$SIM_PORT" >"$WORK/sim.out" 2>&1 &
pids+=($!)

# descendants PID: the process's descendants, one a line.
descendants() {
    local children child
    children=$(pgrep -P "$1" || true)
    for child in $children; do echo "$child"; descendants "$child"; done
}

# tree_memory PID: "RSS_MB PSS_MB PROCESSES" of the process and all its descendants.
tree_memory() {
    local all=("$1") queue=("$1") pid children
    while [ ${#queue[@]} -gt 0 ]; do
        pid=${queue[0]}; queue=("${queue[@]:1}")
        children=$(pgrep -P "$pid" || true)
        for child in $children; do all+=("$child"); queue+=("$child"); done
    done
    local rss=0 pss=0 count=0
    for pid in "${all[@]}"; do
        [ -r "/proc/$pid/smaps_rollup" ] || continue
        rss=$((rss + $(awk '/^Rss:/ { print $2 }' "/proc/$pid/smaps_rollup")))
        pss=$((pss + $(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup")))
        count=$((count + 1))
    done
    echo "$((rss / 1024)) $((pss / 1024)) $count"
}

# desk HOME PORT ARGS...: a desk in a home of its own bound to the simulator.
desk_home() {
    local home="$1" port="$2"
    mkdir -p "$home/config/Велтис" "$home/runtime" "$home/tmp"
    chmod 700 "$home/runtime"
    cat >"$home/config/Велтис/Велтис.маркет.conf" <<INI
[app_server]
host=127.0.0.1:$SIM_PORT
scheme=http

[http_server]
address=127.0.0.1
port=$port

[tallyra]
client_id=id1
pos_id=1
first_start=false
INI
}

wait_listening() {
    for _ in $(seq 300); do
        curl -s -o /dev/null "http://127.0.0.1:$1/tallyra_common/dktapp/off/status" && return 0
        sleep 0.1
    done
    echo "the desk did not listen on $1" >&2; return 1
}

run_desk() {
    local home="$1"; shift
    env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
        XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" "$@"
}

# Headless at rest.
HEADLESS_PORT=$(free_port)
desk_home "$WORK/headless" "$HEADLESS_PORT"
run_desk "$WORK/headless" "$BIN/tallyra-desk" --headless >"$WORK/headless.out" 2>&1 &
HEADLESS=$!
pids+=($HEADLESS)
wait_listening "$HEADLESS_PORT"
sleep 10
read -r h_rss h_pss h_count < <(tree_memory "$HEADLESS")
kill -TERM "$HEADLESS"; wait "$HEADLESS" 2>/dev/null || true

# Windowed, the front-end loaded in the launcher's web view.
GUI_PORT=$(free_port)
desk_home "$WORK/gui" "$GUI_PORT"
run_desk "$WORK/gui" env QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$BIN/tallyra-desk" >"$WORK/gui.out" 2>&1 &
GUI=$!
pids+=($GUI)
wait_listening "$GUI_PORT"
DESK=""
for _ in $(seq 100); do
    DESK=$(descendants "$GUI" | while read -r pid; do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = tallyra-desk ] && echo "$pid"; done | head -1 || true)
    [ -n "$DESK" ] && break
    sleep 0.1
done
[ -n "$DESK" ] || { echo "no windowed desk" >&2; exit 1; }
# The web engine's helpers start when the launcher loads the front-end; then let the page settle.
for _ in $(seq 300); do
    [ "$(pgrep -P "$DESK" | wc -l)" -gt 0 ] && break
    sleep 0.1
done
sleep 15
read -r g_rss g_pss g_count < <(tree_memory "$DESK")
d_rss=$(awk '/^Rss:/ { print int($2 / 1024) }' "/proc/$DESK/smaps_rollup")

echo "headless at rest:                 RSS ${h_rss} MB (target <= 30 MB)"
echo "windowed with the front-end tree: RSS ${g_rss} MB, PSS ${g_pss} MB over ${g_count} processes (target <= 300 MB); main process RSS ${d_rss} MB"

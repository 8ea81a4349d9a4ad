#!/usr/bin/env bash
# Latency the proxy adds: wrk against the backend simulator directly and through
# the local server with the proxy handler, both served by bench_proxy (the
# simulator runs in a thread of the same process) pinned to core 0, wrk pinned
# to core 1. One connection per request, as both servers answer "Connection: close".
#
#   bench/proxy/run.sh [build-dir]      (default: build)
#   DURATION=10s CONNECTIONS="1 10" PORT=18061 SIM_PORT=18062 bench/proxy/run.sh build
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
BIN="$BUILD_DIR/bin/bench_proxy"
PORT=${PORT:-18061}
SIM_PORT=${SIM_PORT:-18062}
DURATION=${DURATION:-10s}
CONNECTIONS=${CONNECTIONS:-"10"}
PAGE=/bench/page

source "$ROOT/bench/lib.sh"
require_bench_binary "$BIN" bench_proxy "$BUILD_DIR"
start_bench_server "$BIN" --port "$PORT" --sim-port "$SIM_PORT" ${SIM_CLOSE:+--sim-close}

declare -A MEDIAN TAIL
run() {
    local name=$1 url=$2 c=$3
    wrk_measure "$url" "$c" "$DURATION"
    MEDIAN[$name$c]=$P50
    TAIL[$name$c]=$P99
    printf '%-8s %-12s %10.0f %9s %9s %9s %9s %s\n' "$name" "$c" "$RPS" "$P50" "$P90" "$P99" "$MAX" "${ERRORS:-none}"
}

echo "bench_proxy on core 0 (simulator thread + local server with ProxyHandler), wrk -t1 -d$DURATION --latency on core 1"
printf '%-8s %-12s %10s %9s %9s %9s %9s %s\n' target connections "req/s" "p50 ms" "p90 ms" "p99 ms" "max ms" errors
for c in $CONNECTIONS; do
    run direct "http://127.0.0.1:$SIM_PORT$PAGE" "$c"
    run proxy "http://127.0.0.1:$PORT$PAGE" "$c"
done
echo
for c in $CONNECTIONS; do
    awk -v c="$c" -v a="${MEDIAN[proxy$c]}" -v b="${MEDIAN[direct$c]}" -v x="${TAIL[proxy$c]}" -v y="${TAIL[direct$c]}" \
        'BEGIN { printf "added by the proxy at %s connections: median %.2f ms, p99 %.2f ms\n", c, a - b, x - y }'
done

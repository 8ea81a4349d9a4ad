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

for tool in wrk taskset; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
[ -x "$BIN" ] || { echo "$BIN is missing: cmake --build $BUILD_DIR --target bench_proxy" >&2; exit 1; }

WORK=$(mktemp -d)
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache"
taskset -c 0 "$BIN" --port "$PORT" --sim-port "$SIM_PORT" --log-dir "$WORK/logs" >"$WORK/server.out" 2>&1 &
SERVER=$!
cleanup() {
    kill "$SERVER" 2>/dev/null || true
    wait "$SERVER" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

for _ in $(seq 100); do
    grep -q listening "$WORK/server.out" 2>/dev/null && break
    kill -0 "$SERVER" 2>/dev/null || { cat "$WORK/server.out" >&2; exit 1; }
    sleep 0.05
done
grep -q listening "$WORK/server.out" || { echo "server did not start" >&2; exit 1; }

# wrk prints latencies as 812.00us, 1.23ms or 1.02s.
to_ms() {
    awk -v v="$1" 'BEGIN {
        n = v + 0
        if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000
        printf "%.2f", n }'
}

declare -A P50 P99
run() {
    local name=$1 url=$2 c=$3 out rps p50 p90 p99 max errors
    out=$(taskset -c 1 wrk -t1 -c"$c" -d"$DURATION" --latency "$url")
    rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
    p50=$(to_ms "$(awk '$1 == "50%" { print $2 }' <<<"$out")")
    p90=$(to_ms "$(awk '$1 == "90%" { print $2 }' <<<"$out")")
    p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' <<<"$out")")
    max=$(to_ms "$(awk '$1 == "Latency" && NF >= 4 { print $4; exit }' <<<"$out")")
    errors=$(awk '/Socket errors|Non-2xx/ { sub(/^ +/, ""); printf "%s; ", $0 }' <<<"$out")
    P50[$name$c]=$p50
    P99[$name$c]=$p99
    printf '%-8s %-12s %10.0f %9s %9s %9s %9s %s\n' "$name" "$c" "$rps" "$p50" "$p90" "$p99" "$max" "${errors:-none}"
}

echo "bench_proxy on core 0 (simulator thread + local server with ProxyHandler), wrk -t1 -d$DURATION --latency on core 1"
printf '%-8s %-12s %10s %9s %9s %9s %9s %s\n' target connections "req/s" "p50 ms" "p90 ms" "p99 ms" "max ms" errors
for c in $CONNECTIONS; do
    run direct "http://127.0.0.1:$SIM_PORT$PAGE" "$c"
    run proxy "http://127.0.0.1:$PORT$PAGE" "$c"
done
echo
for c in $CONNECTIONS; do
    awk -v c="$c" -v a="${P50[proxy$c]}" -v b="${P50[direct$c]}" -v x="${P99[proxy$c]}" -v y="${P99[direct$c]}" \
        'BEGIN { printf "added by the proxy at %s connections: median %.2f ms, p99 %.2f ms\n", c, a - b, x - y }'
done

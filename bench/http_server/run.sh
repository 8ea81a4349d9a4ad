#!/usr/bin/env bash
# Throughput and latency of the local HTTP server: bench_http_server pinned to
# core 0, wrk pinned to core 1, 5 s per load, one connection per request as the
# server answers "Connection: close".
#
#   bench/http_server/run.sh [build-dir]      (default: build)
#   DURATION=10s CONNECTIONS="1 10 50 100" PORT=18051 bench/http_server/run.sh build
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
BIN="$BUILD_DIR/bin/bench_http_server"
PORT=${PORT:-18051}
DURATION=${DURATION:-5s}
CONNECTIONS=${CONNECTIONS:-"1 10 50"}
URL="http://127.0.0.1:$PORT/api/bench"

for tool in wrk taskset; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
[ -x "$BIN" ] || { echo "$BIN is missing: cmake --build $BUILD_DIR --target bench_http_server" >&2; exit 1; }

WORK=$(mktemp -d)
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache"
taskset -c 0 "$BIN" --port "$PORT" --log-dir "$WORK/logs" >"$WORK/server.out" 2>&1 &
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

echo "bench_http_server on core 0, wrk -t1 -d$DURATION --latency on core 1, $URL"
printf '%-12s %10s %9s %9s %9s %9s %s\n' connections "req/s" "p50 ms" "p90 ms" "p99 ms" "max ms" errors
for c in $CONNECTIONS; do
    out=$(taskset -c 1 wrk -t1 -c"$c" -d"$DURATION" --latency "$URL")
    rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
    p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
    p90=$(awk '$1 == "90%" { print $2 }' <<<"$out")
    p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
    max=$(awk '$1 == "Latency" && NF >= 4 { print $4; exit }' <<<"$out")
    errors=$(awk '/Socket errors|Non-2xx/ { sub(/^ +/, ""); printf "%s; ", $0 }' <<<"$out")
    printf '%-12s %10.0f %9s %9s %9s %9s %s\n' "$c" "$rps" "$(to_ms "$p50")" "$(to_ms "$p90")" \
        "$(to_ms "$p99")" "$(to_ms "$max")" "${errors:-none}"
done

#!/usr/bin/env bash
# Throughput and latency of the local HTTP server: bench_http_server pinned to
# core 0, wrk pinned to core 1, 5 s per load, one connection per request as the
# server answers "Connection: close".
#
#   bench/http_server/run.sh [build-dir]      (default: build)
#   DURATION=10s CONNECTIONS="1 10 50 100" PORT=18051 bench/http_server/run.sh build
#   TRICKLERS=100 bench/http_server/run.sh build   # also with 100 clients that never finish a request
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
BIN="$BUILD_DIR/bin/bench_http_server"
PORT=${PORT:-18051}
DURATION=${DURATION:-5s}
CONNECTIONS=${CONNECTIONS:-"1 10 50"}
TRICKLERS=${TRICKLERS:-0}
URL="http://127.0.0.1:$PORT/api/bench"

source "$ROOT/bench/lib.sh"
require_bench_binary "$BIN" bench_http_server "$BUILD_DIR"
start_bench_server "$BIN" --port "$PORT"

echo "bench_http_server on core 0, wrk -t1 -d$DURATION --latency on core 1, $URL"
printf '%-12s %10s %9s %9s %9s %9s %s\n' connections "req/s" "p50 ms" "p90 ms" "p99 ms" "max ms" errors
for c in $CONNECTIONS; do
    wrk_measure "$URL" "$c" "$DURATION"
    printf '%-12s %10.0f %9s %9s %9s %9s %s\n' "$c" "$RPS" "$P50" "$P90" "$P99" "$MAX" "${ERRORS:-none}"
    [ "$TRICKLERS" -gt 0 ] || continue
    plain=$RPS
    # The tricklers share core 1 with wrk; they send a byte per client every 0.2 s.
    taskset -c "${TRICKLE_CPUS:-1}" python3 "$ROOT/bench/http_server/trickle.py" "$PORT" --clients "$TRICKLERS" >"$WORK/trickle.out" 2>&1 &
    trickle=$!
    sleep 2
    wrk_measure "$URL" "$c" "$DURATION"
    kill -TERM "$trickle"
    wait "$trickle" || true
    printf '%-12s %10.0f %9s %9s %9s %9s %s(%s %% of plain) %s\n' "$c+$TRICKLERS" "$RPS" "$P50" "$P90" "$P99" "$MAX" \
        "${ERRORS:-}" "$(awk -v a="$RPS" -v b="$plain" 'BEGIN { printf "%.0f", 100 * a / b }')" "$(cat "$WORK/trickle.out")"
done

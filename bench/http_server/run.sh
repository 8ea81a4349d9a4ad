#!/usr/bin/env bash
# Throughput and latency of the local HTTP server: bench_http_server pinned to
# core 0, wrk pinned to core 1, 5 s per load, one connection per request as the
# server answers "Connection: close".
#
#   bench/http_server/run.sh [build-dir]      (default: build)
#   DURATION=10s CONNECTIONS="1 10 50 100" PORT=18051 bench/http_server/run.sh build
#   TRICKLERS=100 bench/http_server/run.sh build   # also with 100 clients that never finish a request
#   ROUNDS=5 bench/http_server/run.sh build         # pairs against the minimal server per load (default 3)
#   DESK_PATH=/api/bench bench/http_server/run.sh build   # the tiny JSON handler instead of the status route
#
# Each load is measured in ROUNDS pairs: the minimal QTcpServer (bench_http_server
# --minimal, same core) and then the desk's server, back to back; the ratio of the
# two request rates is printed per pair and as the median of the pairs.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
BIN="$BUILD_DIR/bin/bench_http_server"
PORT=${PORT:-18051}
DURATION=${DURATION:-5s}
CONNECTIONS=${CONNECTIONS:-"1 10 50"}
TRICKLERS=${TRICKLERS:-0}
ROUNDS=${ROUNDS:-3}
MINIMAL_PORT=${MINIMAL_PORT:-$((PORT + 1))}
# The desk's status route (DESK_PATH=/api/bench: the tiny JSON handler instead).
URL="http://127.0.0.1:$PORT${DESK_PATH:-/tallyra_common/dktapp/off/status}"
MINIMAL_URL="http://127.0.0.1:$MINIMAL_PORT/api/bench"

source "$ROOT/bench/lib.sh"
require_bench_binary "$BIN" bench_http_server "$BUILD_DIR"
start_bench_server "$BIN" --port "$PORT"
taskset -c 0 "$BIN" --minimal --port "$MINIMAL_PORT" >"$WORK/minimal.out" 2>&1 &
MINIMAL=$!
trap 'kill "$SERVER" "$MINIMAL" 2>/dev/null || true; wait "$SERVER" "$MINIMAL" 2>/dev/null || true; rm -rf "$WORK"' EXIT
for _ in $(seq 100); do
    grep -q listening "$WORK/minimal.out" 2>/dev/null && break
    sleep 0.05
done
grep -q listening "$WORK/minimal.out" || { echo "minimal server did not start" >&2; exit 1; }

echo "bench_http_server and bench_http_server --minimal on core 0, wrk -t1 -d$DURATION --latency on core 1; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s %-8s %10s %9s %9s %9s %9s %s\n' connections server "req/s" "p50 ms" "p90 ms" "p99 ms" "max ms" errors
for c in $CONNECTIONS; do
    ratios=()
    for _ in $(seq "$ROUNDS"); do
        wrk_measure "$MINIMAL_URL" "$c" "$DURATION"
        minimal=$RPS
        printf '%-12s %-8s %10.0f %9s %9s %9s %9s %s\n' "$c" minimal "$RPS" "$P50" "$P90" "$P99" "$MAX" "${ERRORS:-none}"
        wrk_measure "$URL" "$c" "$DURATION"
        ratio=$(awk -v a="$RPS" -v b="$minimal" 'BEGIN { printf "%.2f", a / b }')
        ratios+=("$ratio")
        printf '%-12s %-8s %10.0f %9s %9s %9s %9s %s ratio %s\n' "$c" desk "$RPS" "$P50" "$P90" "$P99" "$MAX" \
            "${ERRORS:-none}" "$ratio"
    done
    echo "connections $c: desk / minimal (target 0.8 or more), median of $ROUNDS pairs: $(printf '%s\n' "${ratios[@]}" | sort -n |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }') (${ratios[*]})"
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

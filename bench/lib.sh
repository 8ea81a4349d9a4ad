# Shared by the wrk-driven benchmark scripts: a server under test pinned to
# core 0 in a temporary home, and wrk measurements pinned to core 1.

# require_bench_binary PATH TARGET BUILD_DIR
require_bench_binary() {
    for tool in wrk taskset; do
        command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
    done
    [ -x "$1" ] || { echo "$1 is missing: cmake --build $3 --target $2" >&2; exit 1; }
}

# start_bench_server PROGRAM [ARG ...]: runs it on core 0 with --log-dir in a
# temporary home, waits for its "listening" line and stops it on exit.
start_bench_server() {
    WORK=$(mktemp -d)
    export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache"
    taskset -c 0 "$@" --log-dir "$WORK/logs" >"$WORK/server.out" 2>&1 &
    SERVER=$!
    trap 'kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true; rm -rf "$WORK"' EXIT
    for _ in $(seq 100); do
        grep -q listening "$WORK/server.out" 2>/dev/null && break
        kill -0 "$SERVER" 2>/dev/null || { cat "$WORK/server.out" >&2; exit 1; }
        sleep 0.05
    done
    grep -q listening "$WORK/server.out" || { echo "server did not start" >&2; exit 1; }
}

# wrk prints latencies as 812.00us, 1.23ms or 1.02s.
to_ms() {
    awk -v v="$1" 'BEGIN {
        n = v + 0
        if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000
        printf "%.2f", n }'
}

# wrk_measure URL CONNECTIONS DURATION: sets RPS, P50, P90, P99, MAX (ms) and ERRORS.
wrk_measure() {
    local out
    out=$(taskset -c 1 wrk -t1 -c"$2" -d"$3" --latency "$1")
    RPS=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
    P50=$(to_ms "$(awk '$1 == "50%" { print $2 }' <<<"$out")")
    P90=$(to_ms "$(awk '$1 == "90%" { print $2 }' <<<"$out")")
    P99=$(to_ms "$(awk '$1 == "99%" { print $2 }' <<<"$out")")
    MAX=$(to_ms "$(awk '$1 == "Latency" && NF >= 4 { print $4; exit }' <<<"$out")")
    ERRORS=$(awk '/Socket errors|Non-2xx/ { sub(/^ +/, ""); printf "%s; ", $0 }' <<<"$out")
}

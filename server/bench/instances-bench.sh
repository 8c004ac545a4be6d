#!/usr/bin/env bash
# Throughput of 1, 2 and 3 server processes on one PostgreSQL database behind nginx, kept
# out of the test run.
#
#   RIZAZO_BENCH_POSTGRES_URL=postgresql://... server/bench/instances-bench.sh [path/to/rizazo-server]
#
# (`source scripts/test-services.sh` starts a private PostgreSQL and exports its address as
# RIZAZO_TEST_POSTGRES_URL, which is used when RIZAZO_BENCH_POSTGRES_URL is not set.)
#
# For each count of processes, nginx balances over that many; wrk then measures
#  full   GET /library/delta of a 10,000-track library (RIZAZO_BENCH_FULL_CONNECTIONS, 4)
#  since  GET /library/delta?since=T with nothing changed since T: a device's periodic sync
#         (RIZAZO_BENCH_SMALL_CONNECTIONS, 32)
#  small  GET /me/plan: authentication and one small query (RIZAZO_BENCH_SMALL_CONNECTIONS, 32)
# RIZAZO_BENCH_RUNS (5) runs of RIZAZO_BENCH_SECONDS (5) each, printed as min/median/max of
# requests/s and the median p50/p99; the ratio to one process is taken per run against the
# one-process figure of the same run (taken just before), then summarised the same way.
# It also prints the CPU time each request cost the server processes and PostgreSQL (from
# /proc: user + system time over the requests served), which the README's sizing uses.
# On a machine with few cores the processes, nginx, PostgreSQL and wrk share them: more
# processes then add overhead, not speed, and the ratio says how much.
# Needs: wrk, curl, nginx (Debian: wrk, curl, nginx-light), a PostgreSQL to use.
set -euo pipefail

server_bin=${1:-build/server/rizazo-server}
pg_url=${RIZAZO_BENCH_POSTGRES_URL:-${RIZAZO_TEST_POSTGRES_URL:-}}
[ -n "$pg_url" ] || { echo "set RIZAZO_BENCH_POSTGRES_URL (or source scripts/test-services.sh)" >&2; exit 2; }
runs=${RIZAZO_BENCH_RUNS:-5}
duration=${RIZAZO_BENCH_SECONDS:-5}
full_connections=${RIZAZO_BENCH_FULL_CONNECTIONS:-4}
small_connections=${RIZAZO_BENCH_SMALL_CONNECTIONS:-32}
work=$(mktemp -d /tmp/rizazo-instances-bench.XXXXXX)
schema="bench_instances_$$"
pids=()
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  psql "$pg_url" -q -c "DROP SCHEMA IF EXISTS $schema CASCADE" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

ports=()
for i in 0 1 2; do
  mkfifo "$work/out$i"
  # Every process has a data folder of its own and shares the database, the key and the
  # hosted files, as on separate machines. Clients all come through nginx on 127.0.0.1.
  "$server_bin" --listen 127.0.0.1:0 --data "$work/data$i" --database "$pg_url" --database-schema "$schema" \
    --key-file "$work/server.key" --files-dir "$work/files" --trusted-proxy 127.0.0.1/32 \
    --refreshes-per-address 100000000 >"$work/out$i" 2>"$work/server$i.log" &
  pids+=($!)
  read -r line <"$work/out$i"
  ports+=("${line##*:}")
done
echo "servers on ports ${ports[*]} (PostgreSQL schema $schema); $runs runs of ${duration}s each; $(nproc) cores"

field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"; }
first="http://127.0.0.1:${ports[0]}"
token=$(curl -sf -X POST "$first/auth/register" -H 'content-type: application/json' \
  -d '{"email":"bench@example.com","password":"benchmark password","deviceName":"bench","platform":"linux"}' | field accessToken)
auth="Authorization: Bearer $token"
echo "seeding 10000 tracks..."
for batch in $(seq 0 9); do
  awk -v b="$batch" 'BEGIN {
    printf "{\"tracks\":["
    for (i = 0; i < 1000; i++) {
      n = b * 1000 + i
      if (i > 0) printf ","
      printf "{\"id\":\"track-%05d\",\"sourceType\":\"gdrive\",\"remoteId\":\"drive-file-%05d\",\"title\":\"Song number %d\",", n, n, n
      printf "\"artist\":\"Artist %d\",\"album\":\"Album %d\",\"genre\":\"Genre\",\"durationMs\":%d,", n % 300, n % 900, 120000 + n
      printf "\"mimeType\":\"audio/mpeg\",\"mediaKind\":\"audio\",\"fileSizeBytes\":%d,\"isFavorite\":false,\"playCount\":%d}", 4000000 + n, n % 17
    }
    printf "]}"
  }' >"$work/batch.json"
  curl -sf -o /dev/null -X PUT "$first/library/tracks" -H "$auth" -H 'content-type: application/json' --data-binary @"$work/batch.json"
done
# Fresh tables have no planner statistics until autovacuum gets to them, and the delta's
# queries are planned badly until then (a full delta cost PostgreSQL seven times the CPU):
# measure the settled state.
psql "$pg_url" -q -c "SET search_path TO $schema" -c "VACUUM ANALYZE users, devices, token_families, access_tokens, tracks, playlists, playback, storages" >/dev/null
curl -sf -o "$work/full.json" "$first/library/delta" -H "$auth"
full_bytes=$(wc -c <"$work/full.json")
since=$(head -c 200 "$work/full.json" | field serverTime)
echo "full delta: $full_bytes bytes"

start_nginx() { # count of processes
  local n=$1 i
  nginx_port=$(( (RANDOM % 20000) + 30000 ))
  mkdir -p "$work/nginx-tmp"
  {
    echo "worker_processes 1; daemon off; pid $work/nginx.pid; error_log $work/nginx-error.log;"
    echo "events { worker_connections 4096; }"
    echo "http { access_log off; client_body_temp_path $work/nginx-tmp; proxy_temp_path $work/nginx-tmp;"
    echo "  fastcgi_temp_path $work/nginx-tmp; uwsgi_temp_path $work/nginx-tmp; scgi_temp_path $work/nginx-tmp;"
    echo "  upstream rizazo {"
    for ((i = 0; i < n; i++)); do echo "    server 127.0.0.1:${ports[$i]};"; done
    echo "    keepalive 64; }"
    echo "  server { listen 127.0.0.1:$nginx_port; location / { proxy_pass http://rizazo; proxy_http_version 1.1;"
    echo "    proxy_set_header Connection \"\"; proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;"
    echo "    proxy_buffering off; } } }"
  } >"$work/nginx.conf"
  nginx -e "$work/nginx-error.log" -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/health" && return; sleep 0.05; done
  echo "nginx did not start" >&2; cat "$work/nginx-error.log" >&2; exit 1
}
stop_nginx() { kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""; }

# CPU time (clock ticks) of the server processes, and of PostgreSQL.
ticks_of() { awk '{ s += $14 + $15 } END { print s + 0 }' "$@" 2>/dev/null || echo 0; }
server_ticks() { local f=(); for p in "${pids[@]}"; do f+=("/proc/$p/stat"); done; ticks_of "${f[@]}"; }
# Only this database's cluster: the postmaster named in its data folder, and its children
# (other clusters on the machine are not ours to count).
pg_main=$(psql "$pg_url" -At -c "SHOW data_directory" 2>/dev/null | xargs -I{} head -n 1 {}/postmaster.pid 2>/dev/null || true)
pg_ticks() {
  local f=() p
  [ -n "$pg_main" ] || { echo 0; return; }
  for p in "$pg_main" $(pgrep -P "$pg_main" || true); do f+=("/proc/$p/stat"); done
  ticks_of "${f[@]}"
}
hz=$(getconf CLK_TCK)

wrk_field() {
  awk -v want="$1" '
    function ms(x) { if (x ~ /us$/) return x / 1000; if (x ~ /ms$/) return x + 0; if (x ~ /m$/) return x * 60000; return x * 1000 }
    want == "rps" && /^Requests\/sec:/ { printf "%.1f\n", $2 }
    want == "p50" && $1 == "50%" { printf "%.2f\n", ms($2) }
    want == "p99" && $1 == "99%" { printf "%.2f\n", ms($2) }
    want == "requests" && /requests in/ { print $1 }
    want == "errors" && /Socket errors:/ { gsub(/,/, ""); e += $4 + $6 + $8 + $10 }
    want == "errors" && /Non-2xx/ { e += $NF }
    END { if (want == "errors") print e + 0 }'
}
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%s / %s / %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Each run measures 1, 2 and 3 processes back to back, so that a ratio compares figures
# taken under the same load of the machine.
for r in $(seq "$runs"); do
  for n in 1 2 3; do
    start_nginx "$n"
    for kind in full since small; do
      case $kind in
        full) target="/library/delta"; c=$full_connections ;;
        since) target="/library/delta?since=$since"; c=$small_connections ;;
        small) target="/me/plan"; c=$small_connections ;;
      esac
      s0=$(server_ticks); p0=$(pg_ticks)
      wrk --latency --timeout 30s -t 1 -c "$c" -d "${duration}s" -H "$auth" "http://127.0.0.1:$nginx_port$target" \
        >"$work/wrk-$kind-$n-$r.txt"
      s1=$(server_ticks); p1=$(pg_ticks)
      req=$(wrk_field requests <"$work/wrk-$kind-$n-$r.txt")
      awk -v s=$((s1 - s0)) -v p=$((p1 - p0)) -v q="$req" -v hz="$hz" \
        'BEGIN { printf "%.4f %.4f\n", s * 1000 / hz / q, p * 1000 / hz / q }' >"$work/cpu-$kind-$n-$r.txt"
    done
    stop_nginx
  done
done

printf "\n%-6s %-10s %-28s %-10s %-10s %-22s %-8s %s\n" kind processes "requests/s min/med/max" "p50 ms" "p99 ms" "ratio to 1 min/med/max" errors "CPU ms/request server, PostgreSQL"
for kind in full since small; do
  for n in 1 2 3; do
    rps=$(for r in $(seq "$runs"); do wrk_field rps <"$work/wrk-$kind-$n-$r.txt"; done | stats)
    p50=$(for r in $(seq "$runs"); do wrk_field p50 <"$work/wrk-$kind-$n-$r.txt"; done | median)
    p99=$(for r in $(seq "$runs"); do wrk_field p99 <"$work/wrk-$kind-$n-$r.txt"; done | median)
    ratio=$(for r in $(seq "$runs"); do
      a=$(wrk_field rps <"$work/wrk-$kind-$n-$r.txt"); b=$(wrk_field rps <"$work/wrk-$kind-1-$r.txt")
      awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f\n", a / b }'
    done | stats)
    errors=0
    for r in $(seq "$runs"); do errors=$((errors + $(wrk_field errors <"$work/wrk-$kind-$n-$r.txt"))); done
    cpu_server=$(for r in $(seq "$runs"); do cut -d' ' -f1 "$work/cpu-$kind-$n-$r.txt"; done | median)
    cpu_pg=$(for r in $(seq "$runs"); do cut -d' ' -f2 "$work/cpu-$kind-$n-$r.txt"; done | median)
    printf "%-6s %-10s %-28s %-10s %-10s %-22s %-8s %s, %s\n" "$kind" "$n" "$rps" "$p50" "$p99" "$ratio" "$errors" "$cpu_server" "$cpu_pg"
  done
done
echo
echo "PostgreSQL size of the schema with 1 user and 10,000 tracks:"
psql "$pg_url" -At -c "SELECT pg_size_pretty(SUM(pg_total_relation_size(c.oid))) FROM pg_class c JOIN pg_namespace s ON s.oid = c.relnamespace WHERE s.nspname = '$schema' AND c.relkind IN ('r','m')"

#!/usr/bin/env bash
# Loopback benchmark of the account server, kept out of the test run.
#
#   server/bench/run-bench.sh [path/to/rizazo-server] [sections...]
#
# Sections (all unless named): delta download upload load.
#  delta     wrk, several connections: GET /library/delta for a user with 10,000 tracks
#            (full sync; nginx serving the same bytes as a static file in the same run is
#            the reference) and a delta holding a 10-track change; requests/s, p50, p99.
#  download  wrk, 4 connections at once: the same hosted file from the server and from
#            nginx (sendfile) in the same run, alternating; throughput and the ratio.
#  upload    curl: one upload of the file to the server and one WebDAV PUT to nginx.
#  load      wrk, 200 connections for 30 s, one wrk thread each: delta syncs (mostly small,
#            some full) and downloads of a 4 MB hosted file; errors, requests/s, p50, p99,
#            the load average, and p50/p99 of each kind of request (load.lua times them).
# Every figure is measured RIZAZO_BENCH_RUNS times (5) and printed as min/median/max;
# ratios are taken per run (server and nginx back to back) and summarised the same way.
# Other settings: RIZAZO_BENCH_SECONDS (5, per wrk run), RIZAZO_BENCH_CONNECTIONS (8, delta),
# RIZAZO_BENCH_FILE_MB (200), RIZAZO_BENCH_LOAD_SECONDS (30), RIZAZO_BENCH_LOAD_CLIENTS (200),
# RIZAZO_BENCH_POSTGRES_URL (run the server on PostgreSQL instead of SQLite).
# Needs: wrk, curl, nginx (Debian: wrk, curl, nginx-light).
set -euo pipefail

server_bin=${1:-build/server/rizazo-server}
shift || true
sections=${*:-delta download upload load}
runs=${RIZAZO_BENCH_RUNS:-5}
duration=${RIZAZO_BENCH_SECONDS:-5}
connections=${RIZAZO_BENCH_CONNECTIONS:-8}
file_mb=${RIZAZO_BENCH_FILE_MB:-200}
load_seconds=${RIZAZO_BENCH_LOAD_SECONDS:-30}
load_clients=${RIZAZO_BENCH_LOAD_CLIENTS:-200}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/rizazo-bench.XXXXXX)
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
want() { [[ " $sections " == *" $1 "* ]]; }

db_args=()
if [ -n "${RIZAZO_BENCH_POSTGRES_URL:-}" ]; then
  db_args=(--database "$RIZAZO_BENCH_POSTGRES_URL" --database-schema "bench_$$")
fi

# The load section's clients all come from 127.0.0.1; real ones come from many addresses,
# so the per-address connection cap is lifted here.
mkfifo "$work/out"
"$server_bin" --listen 127.0.0.1:0 --data "$work/data" "${db_args[@]}" --quota-bytes $((8 * 1024 * 1024 * 1024)) \
  --max-upload-body $((4 * 1024 * 1024 * 1024)) --max-connections-per-client 100000 \
  --max-parallel-uploads 16 >"$work/out" 2>"$work/server.log" &
server_pid=$!
read -r line <"$work/out"
port=${line##*:}
base="http://127.0.0.1:$port"
store=sqlite
[ -n "${RIZAZO_BENCH_POSTGRES_URL:-}" ] && store=postgresql
echo "server: $line (store: $store); $runs runs of ${duration}s each"

field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"; }

token=$(curl -sf -X POST "$base/auth/register" -H 'content-type: application/json' \
  -d '{"email":"bench@example.com","password":"benchmark password","deviceName":"bench","platform":"linux"}' | field accessToken)
auth="Authorization: Bearer $token"

# Summaries: "min / median / max" of numbers given one a line.
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%s / %s / %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
# wrk's figures in plain units: requests/s, transfer in MB/s, latency percentiles in ms.
wrk_field() {
  awk -v want="$1" '
    function ms(x) { if (x ~ /us$/) return x / 1000; if (x ~ /ms$/) return x + 0; if (x ~ /m$/) return x * 60000; return x * 1000 }
    function mb(x) { if (x ~ /GB$/) return x * 1024; if (x ~ /MB$/) return x + 0; if (x ~ /KB$/) return x / 1024; return x / 1048576 }
    want == "rps" && /^Requests\/sec:/ { printf "%.1f\n", $2 }
    want == "mbs" && /^Transfer\/sec:/ { printf "%.0f\n", mb($2) }
    want == "p50" && $1 == "50%" { printf "%.2f\n", ms($2) }
    want == "p99" && $1 == "99%" { printf "%.2f\n", ms($2) }
    want == "errors" && /Socket errors:/ { gsub(/,/, ""); e += $4 + $6 + $8 + $10 }
    want == "errors" && /Non-2xx/ { e += $NF }
    want == "requests" && /requests in/ { print $1 }
    END { if (want == "errors") print e + 0 }'
}
# One wrk run: saves its output in $work/wrk-NAME-RUN.txt.
run_wrk() {
  local name=$1 run=$2
  shift 2
  wrk --latency --timeout 30s "$@" >"$work/wrk-$name-$run.txt"
}
report() {
  local name=$1 what=$2
  for f in "$work"/wrk-"$name"-*.txt; do wrk_field "$what" <"$f"; done | stats
}
errors_of() {
  local name=$1 sum=0
  for f in "$work"/wrk-"$name"-*.txt; do sum=$((sum + $(wrk_field errors <"$f"))); done
  echo "$sum"
}

seed_tracks() {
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
    curl -sf -o /dev/null -X PUT "$base/library/tracks" -H "$auth" -H 'content-type: application/json' --data-binary @"$work/batch.json"
  done
  curl -sf -o "$work/full.json" "$base/library/delta" -H "$auth"
  full_bytes=$(wc -c <"$work/full.json")
  since=$(head -c 200 "$work/full.json" | field serverTime)
  # The next write must get a later stamp than serverTime.
  sleep 0.01
  awk 'BEGIN { printf "{\"tracks\":["; for (i = 0; i < 10; i++) { if (i) printf ","; printf "{\"id\":\"track-%05d\",\"title\":\"Changed %d\",\"sourceType\":\"gdrive\"}", i * 997, i } printf "]}" }' >"$work/change.json"
  curl -sf -o /dev/null -X PUT "$base/library/tracks" -H "$auth" -H 'content-type: application/json' --data-binary @"$work/change.json"
  curl -sf -o "$work/changed.json" "$base/library/delta?since=$since" -H "$auth"
  changed=$(grep -o '"id":"track-' "$work/changed.json" | wc -l)
}
seed_tracks

upload() { # file → the hosted path
  curl -sf -H "$auth" -F mediaKind=audio -F title=Bench -F "file=@$1;type=audio/mpeg" \
    "$base/storage/rivovad/upload" | field pathOrUri
}

start_nginx() {
  mkdir -p "$work/www" "$work/nginx-tmp" "$work/www/up"
  # nginx's workers drop to an unprivileged user when started as root.
  chmod 755 "$work" "$work/www"
  chmod 777 "$work/nginx-tmp" "$work/www/up"
  nginx_port=$(( (RANDOM % 20000) + 30000 ))
  cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx-tmp;
  proxy_temp_path $work/nginx-tmp;
  fastcgi_temp_path $work/nginx-tmp;
  uwsgi_temp_path $work/nginx-tmp;
  scgi_temp_path $work/nginx-tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location /up/ { dav_methods PUT; client_max_body_size 0; create_full_put_path on; }
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.1; done
}

start_nginx
if want delta; then
  echo
  # nginx serving the same answer as a static file (sendfile) shows what this machine and
  # wrk allow for answers of this size at all.
  cp "$work/full.json" "$work/www/full.json"
  chmod 644 "$work/www/full.json"
  echo "== delta: $connections connections, wrk -t2 -d${duration}s; nginx serves the same bytes as a file"
  : >"$work/delta-ratios"
  for run in $(seq "$runs"); do
    run_wrk full "$run" -t2 -c"$connections" -d"${duration}s" -H "$auth" "$base/library/delta"
    run_wrk nginx-full "$run" -t2 -c"$connections" -d"${duration}s" "http://127.0.0.1:$nginx_port/full.json"
    awk -v a="$(wrk_field rps <"$work/wrk-full-$run.txt")" -v b="$(wrk_field rps <"$work/wrk-nginx-full-$run.txt")" \
      'BEGIN { printf "%.3f\n", a / b }' >>"$work/delta-ratios"
    run_wrk change "$run" -t2 -c"$connections" -d"${duration}s" -H "$auth" "$base/library/delta?since=$since"
  done
  echo "full delta ($full_bytes bytes, 10000 tracks): $(report full rps) requests/s;" \
    "p50 $(report full p50) ms; p99 $(report full p99) ms; errors $(errors_of full)"
  echo "nginx, the same bytes as a static file: $(report nginx-full rps) requests/s;" \
    "p50 $(report nginx-full p50) ms; p99 $(report nginx-full p99) ms; ratio $(stats <"$work/delta-ratios")"
  echo "delta with a $changed-track change: $(report change rps) requests/s;" \
    "p50 $(report change p50) ms; p99 $(report change p99) ms; errors $(errors_of change)"
fi

if want download || want upload; then
  echo
  echo "writing a ${file_mb} MB file..."
  head -c $((file_mb * 1024 * 1024)) /dev/urandom >"$work/file.bin"
  cp "$work/file.bin" "$work/www/file.bin"
  chmod 644 "$work/www/file.bin"
fi

if want download; then
  path=$(upload "$work/file.bin")
  cmp <(curl -sf -H "$auth" "$base$path") "$work/file.bin" || { echo "the server's copy differs" >&2; exit 1; }
  echo "== download of the ${file_mb} MB file, 4 at once, wrk -t2 -c4 -d${duration}s, server and nginx alternating"
  : >"$work/download-ratios"
  for run in $(seq "$runs"); do
    # Which goes first alternates, so that neither always meets a warmer machine.
    if [ $((run % 2)) -eq 1 ]; then
      run_wrk server-dl "$run" -t2 -c4 -d"${duration}s" -H "$auth" "$base$path"
      run_wrk nginx-dl "$run" -t2 -c4 -d"${duration}s" "http://127.0.0.1:$nginx_port/file.bin"
    else
      run_wrk nginx-dl "$run" -t2 -c4 -d"${duration}s" "http://127.0.0.1:$nginx_port/file.bin"
      run_wrk server-dl "$run" -t2 -c4 -d"${duration}s" -H "$auth" "$base$path"
    fi
    s=$(wrk_field mbs <"$work/wrk-server-dl-$run.txt")
    n=$(wrk_field mbs <"$work/wrk-nginx-dl-$run.txt")
    awk -v a="$s" -v b="$n" 'BEGIN { printf "%.3f\n", a / b }' >>"$work/download-ratios"
    echo "  run $run: server $s MB/s, nginx $n MB/s"
  done
  echo "download: server $(report server-dl mbs) MB/s (p50 $(report server-dl p50) ms, p99 $(report server-dl p99) ms);" \
    "nginx $(report nginx-dl mbs) MB/s (p50 $(report nginx-dl p50) ms, p99 $(report nginx-dl p99) ms);" \
    "ratio $(stats <"$work/download-ratios"); errors: server $(errors_of server-dl), nginx $(errors_of nginx-dl)"
fi

if want upload; then
  echo "== upload of the ${file_mb} MB file, one at a time, curl"
  : >"$work/up-server"
  : >"$work/up-nginx"
  : >"$work/up-ratios"
  for run in $(seq "$runs"); do
    up=$(curl -s -o /dev/null -w '%{speed_upload}' -H "$auth" -F mediaKind=audio -F title=Bench \
      -F "file=@$work/file.bin;type=application/octet-stream" "$base/storage/rivovad/upload")
    nup=$(curl -s -o /dev/null -w '%{speed_upload}' -T "$work/file.bin" "http://127.0.0.1:$nginx_port/up/copy$run.bin")
    rm -f "$work/www/up/copy$run.bin"
    awk -v b="$up" 'BEGIN { printf "%.0f\n", b / 1048576 }' >>"$work/up-server"
    awk -v b="$nup" 'BEGIN { printf "%.0f\n", b / 1048576 }' >>"$work/up-nginx"
    awk -v a="$up" -v b="$nup" 'BEGIN { printf "%.3f\n", a / b }' >>"$work/up-ratios"
  done
  echo "upload: server $(stats <"$work/up-server") MB/s; nginx PUT $(stats <"$work/up-nginx") MB/s; ratio $(stats <"$work/up-ratios")"
fi

if want load; then
  echo
  head -c $((4 * 1024 * 1024)) /dev/urandom >"$work/song.bin"
  song=$(upload "$work/song.bin")
  # One wrk thread per connection: load.lua times each kind of request on its own, which
  # takes a connection per thread (see there).
  echo "== load: $load_clients connections for ${load_seconds}s: delta syncs and 4 MB downloads" \
    "(wrk -t$load_clients -c$load_clients, $runs runs)"
  for run in $(seq "$runs"); do
    RIZAZO_SINCE=$since RIZAZO_SONG=$song RIZAZO_TOKEN=$token RIZAZO_CONNECTIONS=$load_clients \
      wrk --latency -t"$load_clients" -c"$load_clients" -d"${load_seconds}s" --timeout 30s -s "$here/load.lua" "$base" \
      >"$work/wrk-load-$run.txt"
    f="$work/wrk-load-$run.txt"
    echo "  run $run: $(wrk_field rps <"$f") requests/s; p50 $(wrk_field p50 <"$f") ms; p99 $(wrk_field p99 <"$f") ms;" \
      "errors $(wrk_field errors <"$f"); load average $(cut -d' ' -f1-3 /proc/loadavg)"
  done
  echo "load: $(report load rps) requests/s; p50 $(report load p50) ms; p99 $(report load p99) ms; errors $(errors_of load)"
  # Per kind, from load.lua's own timings: "kind NAME: N requests; p50 X ms; p99 Y ms; ...".
  kind_field() {
    for f in "$work"/wrk-load-*.txt; do
      awk -v kind="kind $1:" -v want="$2" 'index($0, kind) == 1 {
        for (i = 1; i <= NF; i++) if ($i == want) { v = $(i + 1); sub(/;$/, "", v); print v } }' "$f"
    done | stats
  }
  for kind in small-delta full-delta download; do
    echo "  $kind: p50 $(kind_field "$kind" p50) ms; p99 $(kind_field "$kind" p99) ms;" \
      "requests per run $(kind_field "$kind" "$kind:")"
  done
fi

#!/usr/bin/env bash
# Loopback benchmark of the account server, kept out of the test run.
#
#   server/bench/run-bench.sh [path/to/rizazo-server]
#
# Measures with wrk: requests per second of GET /library/delta for a user with 10,000
# tracks (full sync) and for a delta holding a 10-track change. Measures with curl:
# upload and download throughput of one 200 MB file, against nginx serving (download)
# and storing (WebDAV PUT, upload) the same file on the same disk, reported as ratios.
# Set RIZAZO_BENCH_POSTGRES_URL to run the server on PostgreSQL instead of SQLite.
# Needs: wrk, curl, nginx (Debian: wrk, curl, nginx-light).
set -euo pipefail

server_bin=${1:-build/server/rizazo-server}
duration=${RIZAZO_BENCH_SECONDS:-5}
connections=${RIZAZO_BENCH_CONNECTIONS:-8}
file_mb=${RIZAZO_BENCH_FILE_MB:-200}
work=$(mktemp -d /tmp/rizazo-bench.XXXXXX)
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

db_args=()
if [ -n "${RIZAZO_BENCH_POSTGRES_URL:-}" ]; then
  db_args=(--database "$RIZAZO_BENCH_POSTGRES_URL" --database-schema "bench_$$")
fi

mkfifo "$work/out"
"$server_bin" --listen 127.0.0.1:0 --data "$work/data" "${db_args[@]}" --quota-bytes $((4 * 1024 * 1024 * 1024)) \
  --max-upload-body $((4 * 1024 * 1024 * 1024)) >"$work/out" 2>"$work/server.log" &
server_pid=$!
read -r line <"$work/out"
port=${line##*:}
base="http://127.0.0.1:$port"
echo "server: $line (store: ${RIZAZO_BENCH_POSTGRES_URL:+postgresql}${RIZAZO_BENCH_POSTGRES_URL:-sqlite})"

field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"; }

token=$(curl -sf -X POST "$base/auth/register" -H 'content-type: application/json' \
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
  curl -sf -o /dev/null -X PUT "$base/library/tracks" -H "$auth" -H 'content-type: application/json' --data-binary @"$work/batch.json"
done

curl -sf -o "$work/full.json" "$base/library/delta" -H "$auth"
full_bytes=$(wc -c <"$work/full.json")
since=$(head -c 200 "$work/full.json" | field serverTime)
sleep 0.01
awk 'BEGIN { printf "{\"tracks\":["; for (i = 0; i < 10; i++) { if (i) printf ","; printf "{\"id\":\"track-%05d\",\"title\":\"Changed %d\",\"sourceType\":\"gdrive\"}", i * 997, i } printf "]}" }' >"$work/change.json"
curl -sf -o /dev/null -X PUT "$base/library/tracks" -H "$auth" -H 'content-type: application/json' --data-binary @"$work/change.json"
curl -sf -o "$work/changed.json" "$base/library/delta?since=$since" -H "$auth"
changed=$(grep -o '"id":"track-' "$work/changed.json" | wc -l)

one=$(curl -sf -o /dev/null -w '%{time_total}' "$base/library/delta" -H "$auth")
echo "one full delta alone: ${one}s"
rps() { wrk -t2 -c"$connections" -d"${duration}s" -H "$auth" "$1" | awk '/Requests\/sec/ {print $2}'; }
echo "full delta ($full_bytes bytes, 10000 tracks): $(rps "$base/library/delta") requests/s"
echo "delta with a $changed-track change: $(rps "$base/library/delta?since=$since") requests/s"

echo "writing a ${file_mb} MB file..."
head -c $((file_mb * 1024 * 1024)) /dev/urandom >"$work/file.bin"
up=$(curl -s -o "$work/up.json" -w '%{speed_upload}' -H "$auth" -F mediaKind=audio -F title=Bench \
  -F "file=@$work/file.bin;type=application/octet-stream" "$base/storage/rivovad/upload")
path=$(field pathOrUri <"$work/up.json")
down=$(curl -sf -o /dev/null -w '%{speed_download}' -H "$auth" "$base$path")

mkdir -p "$work/www" "$work/nginx-tmp" "$work/www/up"
cp "$work/file.bin" "$work/www/file.bin"
# nginx's workers drop to an unprivileged user when started as root.
chmod 755 "$work" "$work/www"
chmod 644 "$work/www/file.bin"
chmod 777 "$work/nginx-tmp" "$work/www/up"
nginx_port=$(( (RANDOM % 20000) + 30000 ))
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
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
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/file.bin" -r 0-0 && break; sleep 0.1; done
nginx_up=$(curl -s -o /dev/null -w '%{speed_upload}' -T "$work/file.bin" "http://127.0.0.1:$nginx_port/up/copy.bin")
nginx_down=$(curl -sf -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$nginx_port/file.bin") || {
  cat "$work/nginx-error.log" >&2
  exit 1
}

mbs() { awk -v b="$1" 'BEGIN { printf "%.0f MB/s", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "upload ${file_mb} MB: server $(mbs "$up"), nginx PUT $(mbs "$nginx_up"), ratio $(ratio "$up" "$nginx_up")"
echo "download ${file_mb} MB: server $(mbs "$down"), nginx $(mbs "$nginx_down"), ratio $(ratio "$down" "$nginx_down")"

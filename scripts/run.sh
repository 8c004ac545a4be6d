#!/usr/bin/env bash
# Installs the dependencies, builds the account server and the program, starts the
# server on loopback (SQLite in a local data folder) and the program against it.
# The program is a development build, so plain http on loopback is accepted.
set -euo pipefail
cd "$(dirname "$0")/.."
port="${RIZAZO_DEV_PORT:-8765}"
# Only the two programs: the tests and benchmarks are built by scripts/test.sh.
RIZAZO_CMAKE_ARGS="-DAPI_BASE_URL=http://127.0.0.1:$port ${RIZAZO_CMAKE_ARGS:-}" \
  bash scripts/build.sh rizazo-server rizazo-dedod-oruzor

data="${RIZAZO_DEV_DATA:-$HOME/.local/share/rizazo-dev-server}"
mkdir -p "$data"
build/server/rizazo-server --listen "127.0.0.1:$port" --data "$data" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    break
  fi
  sleep 0.1
done

# A demo account on first run; its password stays in the data folder (readable by
# this user only) so later runs print the same one.
demo_email="demo@localhost"
demo_file="$data/demo-account.txt"
if [ ! -s "$demo_file" ]; then
  demo_password="demo-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "http://127.0.0.1:$port/auth/register" \
    -H 'Content-Type: application/json' \
    --data "{\"email\":\"$demo_email\",\"password\":\"$demo_password\",\"displayName\":\"Demo User\",\"deviceName\":\"run.sh\"}")
  if [ "$status" = "200" ] || [ "$status" = "201" ]; then
    (umask 077 && printf '%s\n' "$demo_password" >"$demo_file")
  else
    echo "Could not create the demo account (HTTP $status); register one in the program instead." >&2
  fi
fi
if [ -s "$demo_file" ]; then
  echo "Demo account: $demo_email / $(cat "$demo_file")  (server http://127.0.0.1:$port, data in $data)"
fi

build/app/src/rizazo-dedod-oruzor "$@"

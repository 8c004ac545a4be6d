#!/usr/bin/env bash
# Installs the dependencies, builds the account server and the program, starts the
# server on loopback (SQLite in a local data folder) and the program against it.
# The program is a development build, so plain http on loopback is accepted.
set -euo pipefail
cd "$(dirname "$0")/.."
port="${RIZAZO_DEV_PORT:-8765}"
RIZAZO_CMAKE_ARGS="-DAPI_BASE_URL=http://127.0.0.1:$port ${RIZAZO_CMAKE_ARGS:-}" bash scripts/build.sh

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
build/app/src/rizazo-dedod-oruzor "$@"

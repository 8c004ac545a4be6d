# Sourced by scripts/test.sh: starts the services the tests talk to, each private to
# this run, and stops them on exit. Exports where to reach them.
#  - Xvfb: a display for the window tests (RIZAZO_TEST_DISPLAY)
#  - a D-Bus session bus with gnome-keyring's Secret Service (DBUS_SESSION_BUS_ADDRESS)
#  - PostgreSQL on a loopback port (RIZAZO_TEST_POSTGRES_URL)

RIZAZO_SERVICES_DIR=$(mktemp -d /tmp/rizazo-test-services.XXXXXX)
chmod 755 "$RIZAZO_SERVICES_DIR"
rizazo_service_pids=()

rizazo_stop_services() {
  for pid in "${rizazo_service_pids[@]:-}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  if [ -n "${RIZAZO_PG_DIR:-}" ] && [ -d "$RIZAZO_PG_DIR" ]; then
    runuser -u postgres -- /usr/lib/postgresql/*/bin/pg_ctl -D "$RIZAZO_PG_DIR/data" -m fast stop >/dev/null 2>&1 || true
  fi
  rm -rf "$RIZAZO_SERVICES_DIR"
}
trap rizazo_stop_services EXIT

rizazo_free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# Display.
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$RIZAZO_SERVICES_DIR/xvfb.log" 2>&1 &
    rizazo_service_pids+=($!)
    export RIZAZO_TEST_DISPLAY=":$n"
    break
  fi
done

# Session bus and keyring.
eval "$(dbus-launch --sh-syntax)"
rizazo_service_pids+=("$DBUS_SESSION_BUS_PID")
export DBUS_SESSION_BUS_ADDRESS
mkdir -p "$RIZAZO_SERVICES_DIR/home/.local/share/keyrings"
export RIZAZO_TEST_KEYRING_HOME="$RIZAZO_SERVICES_DIR/home"
( export HOME="$RIZAZO_TEST_KEYRING_HOME" XDG_DATA_HOME="$RIZAZO_TEST_KEYRING_HOME/.local/share"
  printf 'rizazo-test\n' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1 ) || true

# PostgreSQL, run as its own system user because it refuses to run as root.
if ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 && id postgres >/dev/null 2>&1; then
  RIZAZO_PG_DIR="$RIZAZO_SERVICES_DIR/pg"
  mkdir -p "$RIZAZO_PG_DIR" && chown postgres "$RIZAZO_PG_DIR"
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
  pg_port=$(rizazo_free_port)
  runuser -u postgres -- "$pg_bin/initdb" -D "$RIZAZO_PG_DIR/data" -A trust -U postgres >"$RIZAZO_PG_DIR/initdb.log" 2>&1
  runuser -u postgres -- "$pg_bin/pg_ctl" -D "$RIZAZO_PG_DIR/data" -l "$RIZAZO_PG_DIR/server.log" -w \
    -o "-c listen_addresses=127.0.0.1 -c port=$pg_port -c unix_socket_directories=$RIZAZO_PG_DIR -c fsync=off" start >/dev/null
  runuser -u postgres -- "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U postgres rizazo_test
  export RIZAZO_TEST_POSTGRES_URL="postgresql://postgres@127.0.0.1:$pg_port/rizazo_test"
fi

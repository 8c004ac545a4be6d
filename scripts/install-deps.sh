#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the program need.
# Idempotent: when everything is already installed it only checks and exits.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git
  # CI checks: formatting of changed lines (clang-format, clang-format-diff)
  clang-format clang-format-14
  # fuzz targets: clang with libFuzzer and the ASan/UBSan runtimes (scripts/fuzz.sh)
  clang libclang-rt-14-dev
  # desktop program
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-qpa-plugins qcoro-qt6-dev
  libmpv-dev libtag1-dev libavformat-dev qtkeychain-qt6-dev
  # loudness measurement: decoding with libavcodec, EBU R128 with libebur128
  libavcodec-dev libebur128-dev
  libboost1.81-dev libboost-json1.81-dev
  # account server
  libsqlite3-dev libpq-dev libsodium-dev libssl-dev postgresql
  # its multi-process test: one process runs with its clock set back (libfaketime)
  faketime
  # account server's mail: libcurl speaks SMTP with STARTTLS; its tests run a real SMTP server
  libcurl4-openssl-dev python3-aiosmtpd
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev wrk curl nginx-light
  xvfb xauth dbus dbus-x11 gnome-keyring ffmpeg
  playerctl mpv
  fonts-dejavu-core
  # the account portal's browser test (openssl: its fake Google signs ID tokens)
  chromium chromium-driver python3-selenium openssl
  # packages: the desktop icon drawn as SVG, dependencies read from the binaries,
  # the desktop entry's check, a fresh Debian root to install the package into
  qt6-svg-dev dpkg-dev file desktop-file-utils debootstrap
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

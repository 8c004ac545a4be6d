#!/usr/bin/env bash
# Installs the program's package with apt into a fresh Debian 12 root, as on a new
# machine, and checks it there: apt pulls every dependency, the desktop lists the
# program for audio files, and the program starts (--version, and a real start with
# an audio file on the offscreen platform).
# Usage: packaging/fresh-root-install.sh PACKAGE_DIR
# Exits 77 (skipped) with the reason when this machine cannot make such a root.
set -euo pipefail
pkgdir=$(cd "$1" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "making a root with debootstrap and chroot needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/install-deps.sh installs it)"
mirror=${RIZAZO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
curl -fsI --max-time 20 "$mirror/dists/bookworm/Release" >/dev/null ||
  skip "the Debian mirror $mirror cannot be reached (set RIZAZO_DEBIAN_MIRROR)"
app=$(ls "$pkgdir"/rizazo-dedod-oruzor_*_*.deb)

# A minimal Debian 12, made once per machine and kept as a tarball.
cache=/var/cache/rizazo-packaging
base="$cache/bookworm-minbase.tar.gz"
mkdir -p "$cache"
root=$(mktemp -d /var/tmp/rizazo-fresh-root.XXXXXX)
cleanup() { umount -l "$root/proc" 2>/dev/null || true; rm -rf "$root"; }
trap cleanup EXIT
if [ -f "$base" ]; then
  tar -xzf "$base" -C "$root"
else
  echo "making a fresh Debian 12 root with debootstrap (once per machine)"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; exit 1; }
  rm -f "$root.debootstrap.log"
  tar -czf "$base.tmp" -C "$root" . && mv "$base.tmp" "$base"
fi

cp "$app" "$root/tmp/"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root apt-get update -qq
# desktop-file-utils stands for the desktop: it files the entry under its media types.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/tmp/$(basename "$app")" desktop-file-utils >/dev/null
echo "installed $(basename "$app") with its dependencies"

version=$(in_root rizazo-dedod-oruzor --version)
grep -q '^rizazo-dedod-oruzor ' <<<"$version" || { echo "FAIL: --version said: $version"; exit 1; }
in_root update-desktop-database /usr/share/applications
grep -q '^audio/mpeg=.*rizazo-dedod-oruzor.desktop' "$root/usr/share/applications/mimeinfo.cache" ||
  { echo "FAIL: the desktop does not list the program for audio/mpeg"; exit 1; }

# A real start, as a double-click would: the file's path on the command line; every
# library and plugin must load. No keychain in the root: the sign-in screen says so.
printf 'RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00data\x00\x00\x00\x00' \
  >"$root/tmp/silence.wav"
mkdir -p "$root/tmp/runtime" && chmod 700 "$root/tmp/runtime"
if ! in_root env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime \
     timeout 120 rizazo-dedod-oruzor --quit-after-start /tmp/silence.wav >"$root/tmp/run.log" 2>&1; then
  tail -30 "$root/tmp/run.log"
  echo "FAIL: the installed program did not start and end cleanly"
  exit 1
fi
echo "fresh Debian 12 root: installed, listed for audio/mpeg, started: $version"

#!/usr/bin/env bash
# Builds the Debian packages from a build folder and inspects them as a packager
# would: their files, control data and dependencies, the desktop entry and icons,
# the server's unit, and that the packaged program answers --version.
# Usage: packaging/check-packages.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
build=$(cd "$1" && pwd)
out=${2:-$(mktemp -d)}
mkdir -p "$out"
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -f "$out"/*.deb
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack"; }
app=$(ls "$out"/rizazo-dedod-oruzor_*_*.deb)
server=$(ls "$out"/rizazo-server_*_*.deb)
echo "built: $(basename "$app") $(basename "$server")"

# Files.
app_files=$(dpkg-deb -c "$app" | awk '{print $6}')
for f in ./usr/bin/rizazo-dedod-oruzor ./usr/share/applications/rizazo-dedod-oruzor.desktop \
         ./usr/share/icons/hicolor/scalable/apps/rizazo-dedod-oruzor.svg \
         ./usr/share/icons/hicolor/48x48/apps/rizazo-dedod-oruzor.png \
         ./usr/share/icons/hicolor/128x128/apps/rizazo-dedod-oruzor.png \
         ./usr/share/icons/hicolor/256x256/apps/rizazo-dedod-oruzor.png; do
  grep -qxF "$f" <<<"$app_files" || fail "$(basename "$app") lacks $f"
done
server_files=$(dpkg-deb -c "$server" | awk '{print $6}')
for f in ./usr/bin/rizazo-server ./usr/lib/systemd/system/rizazo-server.service ./etc/default/rizazo-server; do
  grep -qxF "$f" <<<"$server_files" || fail "$(basename "$server") lacks $f"
done
grep -q 'rizazo-server' <<<"$app_files" && fail "the program's package carries the server"

# Control data: the libraries the binaries link, and what they load without linking.
app_depends=$(dpkg-deb -f "$app" Depends)
for d in libmpv2 libqt6widgets6 libqt6keychain1 libtag1v5 libavformat59 libavcodec59 libebur128-1 qt6-qpa-plugins libqt6opengl6; do
  grep -q "\b$d\b" <<<"$app_depends" || fail "the program does not depend on $d: $app_depends"
done
server_depends=$(dpkg-deb -f "$server" Depends)
for d in libsodium23 libsqlite3-0 libpq5 libssl3 adduser; do
  grep -q "\b$d\b" <<<"$server_depends" || fail "the server does not depend on $d: $server_depends"
done
[ "$(dpkg-deb -f "$app" Package)" = rizazo-dedod-oruzor ] || fail "package name"
[ "$(dpkg-deb -f "$server" Package)" = rizazo-server ] || fail "server package name"
grep -qxF /etc/default/rizazo-server <<<"$(dpkg-deb -I "$server" conffiles)" || fail "the server's settings are not a conffile"
grep -q 'adduser --system' <<<"$(dpkg-deb -I "$server" postinst)" || fail "postinst does not create the server's user"

# Contents.
root="$out/root"
rm -rf "$root"
dpkg-deb -x "$app" "$root"
dpkg-deb -x "$server" "$root"
desktop="$root/usr/share/applications/rizazo-dedod-oruzor.desktop"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
mimes=$(sed -n 's/^MimeType=//p' "$desktop")
for m in audio/mpeg audio/flac audio/ogg video/mp4 video/x-matroska x-scheme-handler/rizazodedodoruzor; do
  grep -q "$m;" <<<"$mimes" || fail "desktop entry does not open $m"
done
grep -qx 'Exec=rizazo-dedod-oruzor %U' "$desktop" || fail "desktop entry's Exec"
grep -qx 'Icon=rizazo-dedod-oruzor' "$desktop" || fail "desktop entry's Icon"
for side in 48 128 256; do
  kind=$(file "$root/usr/share/icons/hicolor/${side}x${side}/apps/rizazo-dedod-oruzor.png")
  grep -q "PNG image data, $side x $side" <<<"$kind" || fail "icon at $side is not a $side×$side PNG"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/rizazo-dedod-oruzor.svg" || fail "scalable icon"
unit="$root/usr/lib/systemd/system/rizazo-server.service"
for line in 'User=rizazo-server' 'StateDirectory=rizazo-server' 'NoNewPrivileges=yes' 'ProtectSystem=strict' \
            'ExecStart=/usr/bin/rizazo-server --data /var/lib/rizazo-server' 'EnvironmentFile=-/etc/default/rizazo-server'; do
  grep -qxF "$line" "$unit" || fail "unit lacks $line"
done
# The packaged (stripped) binaries run.
version=$("$root/usr/bin/rizazo-dedod-oruzor" --version)
grep -q '^rizazo-dedod-oruzor ' <<<"$version" || fail "packaged program --version: $version"
# Output captured first: `grep -q` stops reading at its match, and under pipefail the
# writer's SIGPIPE would fail the check whenever the help text outruns it.
help=$("$root/usr/bin/rizazo-server" --help)
grep -q -- '--data' <<<"$help" || fail "packaged server --help"
echo "packages look right: $version"

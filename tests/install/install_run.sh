#!/usr/bin/env bash
# Installs the built program into a temporary root, checks what landed where
# (the dedicated host and its systemd unit too, which must be a sound unit),
# starts the installed `palvane` command once on a virtual display as a user
# who may not write the program folder, closes it through its File menu, and
# checks that its settings went to that user's configuration folder.
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"

DESTDIR="$root" cmake --install "$build" --prefix / > "$root/install.log"
for f in opt/palvane/Vok3 opt/palvane/libVHostAddr.so opt/palvane/libVCursorGlide.so \
         opt/palvane/Palvane3.html usr/bin/palvane usr/share/applications/palvane.desktop \
         usr/share/icons/hicolor/32x32/apps/palvane.png opt/palvane/palvane-server usr/bin/palvane-server \
         lib/systemd/system/palvane-server.service; do
  [ -e "$root/$f" ] || { echo "not installed: $f"; exit 1; }
done
ls "$root"/opt/palvane/images/*.ico "$root"/opt/palvane/patterns/*.bmp > /dev/null
grep -q '^Exec=palvane %u$' "$root/usr/share/applications/palvane.desktop"
grep -q '^MimeType=x-scheme-handler/palvane;$' "$root/usr/share/applications/palvane.desktop"
grep -q '^Name\[ja\]=' "$root/usr/share/applications/palvane.desktop"

# The dedicated host: its command runs from the root, and its unit runs it
# as its own user with its data where the package keeps it, not enabled.
"$root/usr/bin/palvane-server" --help | grep -q -- '--max-players'
unit="$root/lib/systemd/system/palvane-server.service"
for line in '^ExecStart=/usr/bin/palvane-server --data /var/lib/palvane( |$)' '^User=palvane$' \
            '^StateDirectory=palvane$' '^KillSignal=SIGTERM$' '^WantedBy=multi-user.target$'; do
  grep -Eq "$line" "$unit" || { echo "palvane-server.service lacks $line"; exit 1; }
done
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/palvane-server.service" ] || { echo "the service is enabled"; exit 1; }
for script in postinst postrm; do sh -n "$(dirname "$0")/../../data/service/$script"; done
if command -v systemd-analyze > /dev/null; then
  # Checked as it is, but with the command where this root has it.
  sed "s|/usr/bin/palvane-server|$root/usr/bin/palvane-server|" "$unit" > "$root/palvane-server.service"
  verify=$(systemd-analyze verify --man=no "$root/palvane-server.service" 2>&1) || { echo "$verify"; exit 1; }
  [ -z "$verify" ] || { echo "systemd-analyze: $verify"; exit 1; }
fi

# The user's own folders; the program folder stays as installed.
mkdir -p "$root/home" "$root/config"
run=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$root/home" "$root/config"
  run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  chmod -R a-w "$root/opt/palvane"
fi

"${run[@]}" env HOME="$root/home" XDG_CONFIG_HOME="$root/config" \
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    openbox > /dev/null 2>&1 & wm=$!
    sleep 1
    "$1" & pid=$!
    window=""
    for _ in $(seq 1 100); do
      window=$(xdotool search --all --onlyvisible --pid "$pid" --name "^Palvane" 2>/dev/null | head -n 1 || true)
      [ -n "$window" ] && break
      sleep 0.2
    done
    sleep 1
    if [ -n "$window" ]; then
      xdotool windowactivate --sync "$window" > /dev/null 2>&1 || xdotool windowactivate "$window" || true
      sleep 0.3
      xdotool key alt+f sleep 0.5 key x || true
    fi
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    kill "$wm" 2>/dev/null || true
    exit "$status"
  ' _ "$root/usr/bin/palvane"

settings="$root/config/palvane/Vok3.ini"
if [ ! -s "$settings" ]; then
  echo "no settings written to $settings"
  find "$root" -name '*.ini'
  exit 1
fi
grep -q '^\[Palvane3 Global Settings\]' "$settings"
[ ! -e "$root/opt/palvane/Vok3.ini" ] || { echo "settings written into the program folder"; exit 1; }
echo "installed program ran and kept its settings in $settings"

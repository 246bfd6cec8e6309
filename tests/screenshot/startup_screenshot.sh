#!/usr/bin/env bash
# Starts Vok3 on a virtual display, waits for its main window, takes a
# screenshot, closes the program through its File menu and checks that it
# ended cleanly and wrote its settings file.
#
# Usage: startup_screenshot.sh <program folder> <screenshot.png>
# The program runs from a copy of its folder, so the settings file of the
# program folder itself is never touched.
set -euo pipefail
program_dir=$1
shot=$2

for tool in xvfb-run xdotool import identify; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
[ -x "$program_dir/Vok3" ] || { echo "no program at $program_dir/Vok3" >&2; exit 1; }

run_dir=$(mktemp -d)
trap 'rm -rf "$run_dir"' EXIT
cp "$program_dir/Vok3" "$run_dir/"
for item in libVHostAddr.so libVCursorGlide.so Palvane3.html images patterns; do
  [ -e "$program_dir/$item" ] && cp -r "$program_dir/$item" "$run_dir/"
done

xvfb-run -a -s "-screen 0 1280x960x24" bash -c '
  set -u
  run_dir=$1 shot=$2
  "$run_dir/Vok3" >"$run_dir/output.log" 2>&1 &
  pid=$!
  window=$(timeout 20 xdotool search --sync --name "Palvane" | head -n 1 || true)
  if [ -z "$window" ]; then
    echo "FAIL: no window named Palvane appeared" >&2
    kill "$pid" 2>/dev/null; cat "$run_dir/output.log" >&2; exit 1
  fi
  title=$(xdotool getwindowname "$window")
  if [ "$title" != "Palvane The Third Generation [Unknown]" ]; then
    echo "FAIL: window title is \"$title\"" >&2; kill "$pid"; exit 1
  fi
  sleep 1 # the first paint; the start-up message stays for three seconds
  import -window root "$shot"

  # Close as a user would: File menu, then its exit item.
  xdotool windowfocus --sync "$window"
  xdotool key alt+f
  sleep 0.5
  xdotool key x
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program did not end after its exit command" >&2; kill "$pid"; exit 1
  fi
  wait "$pid" || { echo "FAIL: the program ended with an error" >&2; cat "$run_dir/output.log" >&2; exit 1; }
' _ "$run_dir" "$shot"

# A real picture: big enough and with many colours (menus, icons, text, canvas).
size=$(stat -c %s "$shot")
colours=$(identify -format %k "$shot")
if [ "$size" -lt 10000 ] || [ "$colours" -lt 32 ]; then
  echo "FAIL: screenshot looks empty ($size bytes, $colours colours)" >&2; exit 1
fi
if ! grep -q '^\[Palvane3 Global Settings\]' "$run_dir/Vok3.ini" 2>/dev/null; then
  echo "FAIL: no settings file was written at close" >&2; exit 1
fi
echo "screenshot: $shot ($size bytes, $colours colours); settings file written at close"

#!/usr/bin/env bash
# Installs the packages, builds, and starts the program. Without a display it
# runs on a virtual one (Xvfb), saves a screenshot after a few seconds and
# says where it is.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
program="$here/build/Vok3"
if [ -n "${DISPLAY:-}" ]; then
  exec "$program"
fi
shot="$here/build/screenshot.png"
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$1" & pid=$!
  window=$(timeout 20 xdotool search --sync --name "Palvane" | head -n 1 || true)
  sleep 2
  if kill -0 "$pid" 2>/dev/null; then
    import -window root "$2"
    # Close it the way a user would (File menu, exit), so that it writes its settings.
    if [ -n "$window" ]; then
      xdotool windowfocus --sync "$window" key alt+f sleep 0.5 key x || true
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "No display here: Vok3 ran on a virtual one; its screenshot is $2"
  else
    wait "$pid"
  fi
' _ "$program" "$shot"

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
  sleep 5
  if kill -0 "$pid" 2>/dev/null; then
    import -window root "$2"
    kill "$pid"; wait "$pid" 2>/dev/null || true
    echo "No display here: Vok3 ran on a virtual one; its screenshot is $2"
  else
    wait "$pid"
  fi
' _ "$program" "$shot"

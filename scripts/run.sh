#!/usr/bin/env bash
# Installs the packages, builds, and starts the program. Without a display it
# shows a session on a virtual one (Xvfb): a host and a joiner, each from its
# own program folder, join, draw a few strokes and close; screenshots of both
# windows go to build/demo/, and it says where they are.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
program="$here/build/Vok3"
if [ -n "${DISPLAY:-}" ]; then
  exec "$program"
fi
# No display: a host and a joiner in one session on a virtual display, with
# screenshots of both windows.
exec xvfb-run -a -s "-screen 0 1600x1000x24" \
  bash "$here/scripts/demo-session.sh" "$here/build" "$here/build/demo"

#!/usr/bin/env bash
# A session of three real Vok3 processes on a virtual display, driven with
# the keyboard and the mouse: A hosts, B and C join through the connection
# and search dialogs, each draws strokes with both buttons, and the three
# canvases (copied through the clipboard) must be the same picture. Then C
# leaves through its File menu: A and B stay, with two players, and still the
# same canvas. Then A (the host) leaves: B stays.
#
# Usage: session_e2e.sh <program folder> <output folder>
# The output folder receives screenshots of the windows and the canvases.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/session-lib.sh
source "$here/../../scripts/session-lib.sh"
# The scenario ends by itself well within the test's time limit.
vs_on_display 200 "$0" "$@"
VS_OUT_DIR=$2
out_dir=$2
trap vs_cleanup EXIT
trap 'exit 1' INT TERM

vs_session "$1" A B C
declare -A pid win
for name in A B C; do pid[$name]=${VS_PID_OF[$name]} win[$name]=${VS_WIN_OF[$name]}; done
vs_shot "${win[A]}" "$out_dir/window-A-C-joined.png" # shows "C has joined."

vs_log "drawing"
vs_draw_some "${win[A]}" 20 20
vs_draw_some "${win[B]}" 260 40
vs_draw_some "${win[C]}" 480 60
sleep 3 # the strokes reach everyone

for name in A B C; do
  vs_shot "${win[$name]}" "$out_dir/window-$name-three.png"
done

vs_same_canvas three 5000 A B C

vs_log "C leaves"
vs_quit "${win[C]}" "${pid[C]}" || vs_fail "C did not end cleanly"
for name in A B; do
  vs_wait_title "${win[$name]}" " 2" 10 || vs_fail "$name still counts C"
  vs_running "${pid[$name]}" || vs_fail "$name ended when C left"
done
vs_shot "${win[A]}" "$out_dir/window-A-C-gone.png" # shows "C has gone."
vs_draw_some "${win[B]}" 40 250
sleep 2
for name in A B; do
  vs_shot "${win[$name]}" "$out_dir/window-$name-two.png"
done
vs_same_canvas two 5000 A B

vs_log "A (the host) leaves"
vs_quit "${win[A]}" "${pid[A]}" || vs_fail "A did not end cleanly"
vs_wait_title "${win[B]}" " 0" 15 || vs_fail "B still counts players after the host left"
sleep 1
vs_running "${pid[B]}" || vs_fail "B ended when the host left"
vs_shot "${win[B]}" "$out_dir/window-B-alone.png"
vs_quit "${win[B]}" "${pid[B]}" || vs_fail "B did not end cleanly"
vs_log "PASS: screenshots in $out_dir"

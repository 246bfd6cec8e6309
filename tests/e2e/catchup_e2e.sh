#!/usr/bin/env bash
# Late joiners catching up, with three real Vok3 processes on a virtual
# display driven with the keyboard and the mouse:
# - A hosts alone and draws with several tools and both buttons.
# - B joins only then: once its catch-up is over its canvas is the same
#   picture as A's, though B saw none of it drawn, and its status bar says
#   the picture has arrived.
# - A and B draw more. C joins in the middle of a stroke of A's, and A draws
#   on while C takes the picture in. Once all are quiet the three canvases
#   are the same picture, and C's status bar says its picture has arrived.
#
# Usage: catchup_e2e.sh <program folder> <output folder>
# The output folder receives screenshots of the windows and the canvases.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/session-lib.sh
source "$here/../../scripts/session-lib.sh"
VS_MORE_TOOLS=tesseract vs_on_display 200 "$0" "$@"
VS_OUT_DIR=$2
out_dir=$2
trap vs_cleanup EXIT
trap 'exit 1' INT TERM

vs_launch "$1" A B C
declare -A pid win
for name in A B C; do pid[$name]=${VS_PID_OF[$name]} win[$name]=${VS_WIN_OF[$name]}; done

# wait_arrived <name>: the status bar reports the whole picture within a
# few seconds.
wait_arrived() {
  local name=$1 status='' _
  for _ in $(seq 1 8); do
    status=$(vs_read_status "${win[$name]}" "$out_dir/status-$name")
    grep -q 'picture has arrived' <<<"$status" && return 0
    sleep 0.5
  done
  vs_fail "$name's status bar does not say the picture has arrived (read: $status)"
}

vs_log "A hosts and draws alone"
vs_host "${win[A]}" "${pid[A]}" || vs_fail "A could not host"
vs_draw_some "${win[A]}" 20 20
vs_draw_some "${win[A]}" 260 200
sleep 1
vs_copy_canvas "${win[A]}" "$out_dir/canvas-A-alone.png" || vs_fail "no canvas copy from A"
vs_copy_canvas "${win[B]}" "$out_dir/canvas-B-before.png" || vs_fail "no canvas copy from B"
[ "$(vs_dark_pixels "$out_dir/canvas-B-before.png")" -lt 100 ] || vs_fail "B's canvas is not blank before it joins"

vs_log "B joins"
vs_join "${win[B]}" "${pid[B]}" 2 || vs_fail "B could not join"
vs_wait_title "${win[A]}" " 2" 10 || vs_fail "A does not count B"
wait_arrived B
vs_same_canvas caught-up 5000 A B

vs_log "A and B draw more"
vs_draw_some "${win[A]}" 520 20
vs_draw_some "${win[B]}" 700 220
sleep 2

vs_log "C joins while A draws"
search=$(vs_open_search "${win[C]}" "${pid[C]}") || vs_fail "C has no search dialog"
vs_wait_join_enabled "$search" 30 || vs_fail "C found no session"
# A's button goes down on its canvas and stays down while the keyboard focus
# moves to C's search dialog, whose join button has it: Return joins in the
# middle of A's zigzag, which goes on for a while after.
vs_activate "${win[A]}"
vs_press "${win[A]}" 1 20 385
vs_drag "${win[A]}" 50 435 80 385 110 435
xdotool windowfocus --sync "$search"
xdotool key Return
vs_drag "${win[A]}" 140 385 170 435 200 385 230 435 260 385 290 435 320 385 350 435
vs_log "A's title with its button still down: $(vs_title "${win[A]}")"
vs_release 1
# Two strokes more, with both buttons, while C takes the picture in.
vs_stroke "${win[A]}" 1 380 385 420 435 460 385
vs_stroke "${win[A]}" 3 380 435 420 385 460 435
vs_wait_gone "$search" 5 || vs_fail "C's search dialog stayed open after Return on its join button"
for name in A B C; do
  vs_wait_title "${win[$name]}" " 3" 10 || vs_fail "$name does not count C"
done
wait_arrived C
sleep 2 # the last strokes reach everyone
for name in A B C; do
  vs_shot "${win[$name]}" "$out_dir/window-$name-three.png"
done
vs_same_canvas three $((VS_DARK + 5000)) A B C
vs_log "PASS: screenshots in $out_dir"

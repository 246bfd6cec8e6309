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
program_dir=$1
out_dir=$2

if [ -z "${VS_INSIDE_DISPLAY:-}" ]; then
  for tool in xvfb-run xdotool xclip xprop xwininfo openbox import compare convert; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
  done
  [ -x "$program_dir/Vok3" ] || { echo "no program at $program_dir/Vok3" >&2; exit 1; }
  mkdir -p "$out_dir"
  rm -f "$out_dir"/*.png
  # The scenario ends by itself well within the test's time limit.
  VS_INSIDE_DISPLAY=1 exec timeout -k 10 200 \
    xvfb-run -a -s "-screen 0 1600x1200x24" bash "$0" "$program_dir" "$out_dir"
fi

# shellcheck source=../../scripts/session-lib.sh
source "$here/../../scripts/session-lib.sh"
trap vs_cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*" >&2
  local dir
  for dir in "${VS_DIRS[@]}"; do
    echo "--- output of $dir/Vok3:" >&2
    cat "$dir/output.log" >&2 2>/dev/null || true
  done
  echo "--- windows:" >&2
  xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | grep . >&2 || true
  import -window root "$out_dir/failure-screen.png" 2>/dev/null || true
  exit 1
}

vs_start_wm || fail "no window manager"

declare -A pid win
place_x=(0 800 0) place_y=(24 24 624)
i=0
for name in A B C; do
  vs_prepare "$program_dir" "$name"
  vs_start "$VS_DIR" || fail "$name did not start"
  pid[$name]=$VS_PID win[$name]=$VS_WIN
  vs_place "${win[$name]}" "${place_x[$i]}" "${place_y[$i]}" 790 570
  i=$((i + 1))
done
sleep 3 # the start-up messages go

vs_log "A hosts"
vs_host "${win[A]}" "${pid[A]}" || fail "A could not host"
vs_log "B joins"
vs_join "${win[B]}" "${pid[B]}" 2 || fail "B could not join"
vs_wait_title "${win[A]}" " 2" 10 || fail "A does not count B"
vs_log "C joins"
vs_join "${win[C]}" "${pid[C]}" 3 || fail "C could not join"
for name in A B; do vs_wait_title "${win[$name]}" " 3" 10 || fail "$name does not count C"; done
vs_shot "${win[A]}" "$out_dir/window-A-C-joined.png" # shows "C has joined."

vs_log "drawing"
vs_draw_some "${win[A]}" 20 20
vs_draw_some "${win[B]}" 260 40
vs_draw_some "${win[C]}" 480 60
sleep 3 # the strokes reach everyone

for name in A B C; do
  vs_shot "${win[$name]}" "$out_dir/window-$name-three.png"
done
for name in A B C; do
  vs_copy_canvas "${win[$name]}" "$out_dir/canvas-$name-three.png" || fail "no canvas copy from $name"
done

# same_canvas <label> <names...>: every copied canvas matches the first one,
# and it is not blank.
same_canvas() {
  local label=$1 first=$2 name diff dark
  shift 2
  # About how many pixels are black (the strokes and the filled triangles).
  dark=$(convert "$out_dir/canvas-$first-$label.png" -colorspace gray \
    -format '%[fx:round((1-mean)*w*h)]' info:)
  [ "$dark" -ge 5000 ] || fail "the canvas of $first is nearly blank ($dark dark pixels)"
  for name in "$@"; do
    diff=$(compare -metric AE "$out_dir/canvas-$first-$label.png" "$out_dir/canvas-$name-$label.png" \
      "$out_dir/diff-$first-$name-$label.png" 2>&1 || true)
    [ "$diff" = "0" ] || fail "canvases of $first and $name differ in $diff pixels (see $out_dir/diff-$first-$name-$label.png)"
    rm -f "$out_dir/diff-$first-$name-$label.png"
  done
  vs_log "canvases of $first $* match ($dark dark pixels)"
}
same_canvas three A B C

vs_log "C leaves"
vs_quit "${win[C]}" "${pid[C]}" || fail "C did not end cleanly"
for name in A B; do
  vs_wait_title "${win[$name]}" " 2" 10 || fail "$name still counts C"
  vs_running "${pid[$name]}" || fail "$name ended when C left"
done
vs_shot "${win[A]}" "$out_dir/window-A-C-gone.png" # shows "C has gone."
vs_draw_some "${win[B]}" 40 250
sleep 2
for name in A B; do
  vs_shot "${win[$name]}" "$out_dir/window-$name-two.png"
  vs_copy_canvas "${win[$name]}" "$out_dir/canvas-$name-two.png" || fail "no canvas copy from $name"
done
same_canvas two A B

vs_log "A (the host) leaves"
vs_quit "${win[A]}" "${pid[A]}" || fail "A did not end cleanly"
vs_wait_title "${win[B]}" " 0" 15 || fail "B still counts players after the host left"
sleep 1
vs_running "${pid[B]}" || fail "B ended when the host left"
vs_shot "${win[B]}" "$out_dir/window-B-alone.png"
vs_quit "${win[B]}" "${pid[B]}" || fail "B did not end cleanly"
vs_log "PASS: screenshots in $out_dir"

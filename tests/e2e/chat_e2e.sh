#!/usr/bin/env bash
# Three real Vok3 processes chatting on a virtual display, everything typed
# into the message-sender field as a person would: A hosts, B and C join.
# - B picks C in the recipient list and sends a private line, then picks all
#   players again; C answers all. The chat lists (read off the screen) show
#   the private line to B and C only.
# - B types "/rect f 0,0,250,300": the filled rectangle is on every canvas.
# - A takes the fill tool, C types "/settool sm 4": A's drag is then a free
#   line, not a fill, and every canvas stays the same.
# - B types "/faceicon": B's face icon in A's user list changes.
# - B renames itself in the settings sheet (F5): its title and the user
#   lists of A and C show the new name.
# - B (not the host) types "/sys [reject] <C's id>": nobody leaves and the
#   line is chat. A (the host) types the same: C is out of the session, A and
#   B count two, C none, and all three programs run on.
# C's id is read off A's user list ("name[id]") with tesseract, as the chat
# lines are.
#
# Usage: chat_e2e.sh <program folder> <output folder>
# The output folder receives screenshots of the windows and the canvases.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/session-lib.sh
source "$here/../../scripts/session-lib.sh"
VS_MORE_TOOLS=tesseract vs_on_display 200 "$0" "$@"
VS_OUT_DIR=$2
trap vs_cleanup EXIT
trap 'exit 1' INT TERM

vs_session "$1" A B C
A=${VS_WIN_OF[A]} B=${VS_WIN_OF[B]} C=${VS_WIN_OF[C]}

vs_log "B sends a private line to C; C answers everyone"
vs_choose_recipient "$B" C
vs_say "$B" "psst C, only you read this"
vs_choose_recipient "$B" All
vs_say "$C" "hello everyone"
sleep 1
declare -A chat
for name in A B C; do chat[$name]=$(vs_read_chat "${VS_WIN_OF[$name]}" "$VS_OUT_DIR/chat-$name"); done
# (Read off the screen: a letter may be misread, so the checks look at words.)
grep -q 'secret' <<<"${chat[C]}" && grep -q 'only you read' <<<"${chat[C]}" ||
  vs_fail "C's chat list does not show B's private line (read: ${chat[C]})"
grep -q 'only you read' <<<"${chat[B]}" || vs_fail "B's chat list does not show its own line (read: ${chat[B]})"
grep -q 'hello everyone' <<<"${chat[A]}" || vs_fail "A's chat list does not show C's line (read: ${chat[A]})"
! grep -q 'only you\|psst' <<<"${chat[A]}" || vs_fail "A's chat list shows the private line for C (read: ${chat[A]})"

vs_log "B types a rectangle"
vs_say "$B" "/rect f 0,0,250,300"
sleep 2
vs_same_canvas rect 70000 A B C
rect_dark=$VS_DARK
[ "$rect_dark" -le 80000 ] || vs_fail "after the rectangle $rect_dark pixels are dark, expected about 75000"
for at in "10 10" "125 150" "240 290"; do
  [ "$(vs_pixel "$VS_OUT_DIR/canvas-A-rect.png" $at)" = "0,0,0" ] || vs_fail "the rectangle does not cover ($at)"
done
[ "$(vs_pixel "$VS_OUT_DIR/canvas-A-rect.png" 300 150)" = "255,255,255" ] || vs_fail "the rectangle reaches (300, 150)"

vs_log "A takes the fill tool; C types /settool sm 4"
vs_activate "$A"
vs_tool "$A" $VS_TOOL_FLOODFILL_X
vs_say "$C" "/settool sm 4"
sleep 2
vs_stroke "$A" 1 320 40 420 120 520 60
sleep 2
vs_same_canvas tool $((rect_dark + 50)) A B C
# The line goes out as chat as well.
for name in A B; do
  grep -q 'settool' <<<"$(vs_read_chat "${VS_WIN_OF[$name]}" "$VS_OUT_DIR/chat-$name-settool")" ||
    vs_fail "$name's chat list does not show C's /settool line"
done
# A fill of the white background would have blackened most of the canvas.
[ "$VS_DARK" -le $((rect_dark + 5000)) ] || vs_fail "A's drag filled the canvas ($VS_DARK dark pixels): the tool was not switched"

vs_log "B takes the next face icon"
vs_read_users "$A" "$VS_OUT_DIR/users-A-before" >/dev/null
convert "$VS_OUT_DIR/users-A-before-window.png" -crop "$VS_USERBAR_GEOMETRY" +repage "$VS_OUT_DIR/userbar-A-before.png"
vs_say "$B" "/faceicon"
sleep 2
vs_shot "$A" "$VS_OUT_DIR/window-A-faceicon.png"
convert "$VS_OUT_DIR/window-A-faceicon.png" -crop "$VS_USERBAR_GEOMETRY" +repage "$VS_OUT_DIR/userbar-A-faceicon.png"
changed=$(compare -metric AE "$VS_OUT_DIR/userbar-A-before.png" "$VS_OUT_DIR/userbar-A-faceicon.png" null: 2>&1 || true)
[ "$changed" != "0" ] || vs_fail "A's user list did not change when B took another face icon"

vs_log "B renames itself Bea in the settings sheet"
vs_settings_name "$B" "${VS_PID_OF[B]}" Bea || vs_fail "the settings sheet of B did not take the name"
vs_wait_title "$B" "[Bea] 3" 10 || vs_fail "B's title does not show its new name"
sleep 2
users=$(vs_read_users "$A" "$VS_OUT_DIR/users-A-renamed")
grep -q '^Bea ' <<<"$users" || vs_fail "A's user list does not show Bea (read: $users)"
c_users=$(vs_read_users "$C" "$VS_OUT_DIR/users-C-renamed")
grep -q '^Bea ' <<<"$c_users" || vs_fail "C's user list does not show Bea (read: $c_users)"
c_id=$(sed -n 's/^C //p' <<<"$users" | head -n 1)
b_id=$(sed -n 's/^Bea //p' <<<"$users" | head -n 1)
[ -n "$c_id" ] || vs_fail "C's id could not be read off A's user list (read: $users)"
# The host numbers the participants in the order they came: a misreading
# would hardly keep that.
[ "$c_id" -eq $((b_id + 1)) ] || vs_fail "read Bea's id as $b_id and C's as $c_id: not one apart"
vs_log "C's id is $c_id"

vs_log "B (not the host) types /sys [reject] $c_id: nothing happens"
vs_say "$B" "/sys [reject] $c_id"
sleep 3
for name in A B C; do
  vs_wait_title "${VS_WIN_OF[$name]}" " 3" 2 || vs_fail "$name no longer counts three after B's reject line"
done
grep -q 'reject' <<<"$(vs_read_chat "$A" "$VS_OUT_DIR/chat-A-reject")" ||
  vs_fail "A's chat list does not show B's /sys line"
for name in B C; do vs_shot "${VS_WIN_OF[$name]}" "$VS_OUT_DIR/window-$name-commands.png"; done

vs_log "A (the host) types /sys [reject] $c_id"
vs_say "$A" "/sys [reject] $c_id"
for name in A B; do
  vs_wait_title "${VS_WIN_OF[$name]}" " 2" 10 || vs_fail "$name still counts C after the host rejected it"
done
vs_shot "$A" "$VS_OUT_DIR/window-A-rejected.png"
vs_wait_title "$C" " 0" 15 || vs_fail "C still counts players after it was rejected"
for name in A B C; do
  vs_running "${VS_PID_OF[$name]}" || vs_fail "$name ended after C was rejected"
done
vs_shot "$C" "$VS_OUT_DIR/window-C-rejected.png"
vs_shot "$B" "$VS_OUT_DIR/window-B-rejected.png"

vs_log "all leave"
vs_quit "$C" "${VS_PID_OF[C]}" || vs_fail "C did not end cleanly"
vs_quit "$B" "${VS_PID_OF[B]}" || vs_fail "B did not end cleanly"
vs_quit "$A" "${VS_PID_OF[A]}" || vs_fail "A did not end cleanly"
vs_log "PASS: screenshots in $VS_OUT_DIR"

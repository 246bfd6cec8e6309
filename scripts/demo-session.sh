#!/usr/bin/env bash
# A host and a joiner on the current X display (run.sh starts it on a virtual
# one): each from its own program folder, the joiner joins through the
# dialogs, both draw a few strokes, the guest sends a chat line and the host
# types slash commands (a rectangle around its drawing, the free-line tool
# for both, which is also a chat line), screenshots of
# both windows go to <output folder>, and both close through their File
# menus.
#
# Usage: demo-session.sh <program folder> <output folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program_dir=$1
out_dir=$2
source "$here/session-lib.sh"
trap vs_cleanup EXIT
trap 'exit 1' INT TERM

mkdir -p "$out_dir"
vs_start_wm
vs_prepare "$program_dir" Host
vs_start "$VS_DIR"
host_pid=$VS_PID host_win=$VS_WIN
vs_place "$host_win" 0 24 790 570
vs_prepare "$program_dir" Guest
vs_start "$VS_DIR"
guest_pid=$VS_PID guest_win=$VS_WIN
vs_place "$guest_win" 800 24 790 570
sleep 3 # the start-up messages go

vs_log "Host opens a session"
vs_host "$host_win" "$host_pid"
vs_log "Guest searches 127.0.0.1 and joins"
vs_join "$guest_win" "$guest_pid" 2
vs_wait_title "$host_win" " 2" 10
vs_log "both draw"
vs_draw_some "$host_win" 20 20
vs_draw_some "$guest_win" 260 60
vs_log "Guest chats; Host types a command"
vs_say "$guest_win" "Hello from the guest!"
vs_say "$host_win" "/rect r 0,0,250,300"
# A command that also goes out as a chat line: it shows in both chat lists.
vs_say "$host_win" "/settool sm 4"
sleep 2
vs_shot "$host_win" "$out_dir/host.png"
vs_shot "$guest_win" "$out_dir/guest.png"
import -window root "$out_dir/screen.png"

vs_log "both close"
vs_quit "$guest_win" "$guest_pid"
vs_quit "$host_win" "$host_pid"
echo "Screenshots of the session: $out_dir/host.png, $out_dir/guest.png and the whole screen $out_dir/screen.png"

# shellcheck shell=bash
# Shared steps for driving several Vok3 processes on one X display the way a
# person would: each from its own program folder, through the File menu and
# the connection dialogs, drawing with the mouse. Sourced by the end-to-end
# session test and by scripts/run.sh's headless demo.
#
# Needs: xdotool, xclip, ImageMagick (import, compare, identify) and a window
# manager on the display (openbox), since focusing windows goes through it.
#
# Every process started here is remembered; vs_cleanup ends those still
# running and removes the temporary folders. Callers set a trap on it.

VS_PIDS=()
VS_DIRS=()
VS_OPENBOX_PID=

vs_log() { echo "[$(date +%H:%M:%S)] $*"; }

# vs_prepare <program folder> <name> -> sets VS_DIR to a new program folder holding
# the program, its libraries and data, and a settings file for <name>.
vs_prepare() {
  local program_dir=$1 name=$2 dir item
  dir=$(mktemp -d "${TMPDIR:-/tmp}/vok3-$name.XXXXXX")
  VS_DIRS+=("$dir")
  cp "$program_dir/Vok3" "$dir/"
  for item in libVHostAddr.so libVCursorGlide.so Palvane3.html images patterns; do
    if [ -e "$program_dir/$item" ]; then cp -r "$program_dir/$item" "$dir/"; fi
  done
  # The title also counts the players, so a join or a leave shows on it.
  cat >"$dir/Vok3.ini" <<EOF
[Palvane3 Global Settings]
User Name=$name
Last Connected IP=127.0.0.1
DirectX Version Check=0
Title Prefix=%vokTitle [%userName] %userCount
EOF
  VS_DIR=$dir
}

# vs_start_wm: a window manager, so that windows can be activated.
vs_start_wm() {
  openbox >/dev/null 2>&1 &
  VS_OPENBOX_PID=$!
  local _
  for _ in $(seq 1 50); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then return 0; fi
    sleep 0.1
  done
  echo "window manager did not start" >&2
  return 1
}

# vs_start <program folder> -> sets VS_PID and VS_WIN to the new process and
# its main window. Output goes to <folder>/output.log.
vs_start() {
  local dir=$1 _
  "$dir/Vok3" >"$dir/output.log" 2>&1 &
  VS_PID=$!
  VS_PIDS+=("$VS_PID")
  VS_WIN=
  for _ in $(seq 1 100); do
    VS_WIN=$(xdotool search --all --onlyvisible --pid "$VS_PID" --name '^Palvane' 2>/dev/null | head -n 1 || true)
    [ -n "$VS_WIN" ] && break
    kill -0 "$VS_PID" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$VS_WIN" ]; then
    echo "no main window from $dir/Vok3; its output:" >&2
    cat "$dir/output.log" >&2
    return 1
  fi
}

# vs_place <window> <x> <y> <width> <height>
vs_place() {
  xdotool windowsize --sync "$1" "$4" "$5" 2>/dev/null || xdotool windowsize "$1" "$4" "$5"
  xdotool windowmove --sync "$1" "$2" "$3" 2>/dev/null || xdotool windowmove "$1" "$2" "$3"
}

vs_activate() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowactivate "$1"
  sleep 0.3
}

vs_title() { xdotool getwindowname "$1"; }

# vs_wait_title <window> <text> [seconds]: waits until the window's title ends
# with <text>.
vs_wait_title() {
  local win=$1 want=$2 seconds=${3:-10} _
  for _ in $(seq 1 $((seconds * 5))); do
    case "$(vs_title "$win" 2>/dev/null)" in *"$want") return 0 ;; esac
    sleep 0.2
  done
  echo "title of window $win is \"$(vs_title "$win" 2>/dev/null)\", expected it to end in \"$want\"" >&2
  return 1
}

# vs_find_dialog <pid> <title pattern> [seconds] -> prints the window id.
vs_find_dialog() {
  local pid=$1 pattern=$2 seconds=${3:-10} win _
  for _ in $(seq 1 $((seconds * 5))); do
    win=$(xdotool search --all --onlyvisible --pid "$pid" --name "$pattern" 2>/dev/null | head -n 1 || true)
    if [ -n "$win" ]; then echo "$win"; return 0; fi
    sleep 0.2
  done
  echo "no dialog \"$pattern\" from process $pid" >&2
  return 1
}

# vs_click <window> <x> <y> [button]: a click at client coordinates.
vs_click() {
  xdotool mousemove --window "$1" "$2" "$3" sleep 0.1 click "${4:-1}"
}

# vs_open_connection <window> <pid> -> prints the connection dialog's window.
vs_open_connection() {
  local win=$1 pid=$2
  vs_activate "$win"
  # File menu; its first item opens the connection dialog.
  xdotool key alt+f
  sleep 0.5
  xdotool key Return
  vs_find_dialog "$pid" 'ｺﾈｸｼｮﾝ' 10
}

# Connection dialog controls, in pixels (2 per dialog unit): the centres of
# the host switch (7,41,42,11) and of OK (102,39,19,14).
VS_HOST_X=56 VS_HOST_Y=93 VS_OK_X=223 VS_OK_Y=92
# The search dialog's join button (47,53,26,14): its centre and its area.
VS_JOIN_X=120 VS_JOIN_Y=120 VS_JOIN_GEOMETRY=52x28+94+106

# The UDP port a host listens on.
VS_SESSION_PORT=47701

# vs_wait_port_free [seconds]: waits while another program (say another
# session test on this machine) holds the session port; fails saying so.
vs_wait_port_free() {
  local seconds=${1:-60} _
  command -v ss >/dev/null || return 0
  for _ in $(seq 1 "$seconds"); do
    [ -z "$(ss -Hua "sport = :$VS_SESSION_PORT" 2>/dev/null)" ] && return 0
    sleep 1
  done
  echo "UDP port $VS_SESSION_PORT is still in use by another program after $seconds seconds:" >&2
  ss -uap "sport = :$VS_SESSION_PORT" >&2 2>/dev/null || true
  return 1
}

# vs_host <window> <pid>: opens a session from this process.
vs_host() {
  local win=$1 pid=$2 dialog
  vs_wait_port_free 60 || return 1
  dialog=$(vs_open_connection "$win" "$pid") || return 1
  vs_activate "$dialog"
  vs_click "$dialog" $VS_HOST_X $VS_HOST_Y
  sleep 0.5
  case "$(vs_title "$dialog")" in
    *HOST*) ;;
    *) echo "the connection dialog did not switch to host: \"$(vs_title "$dialog")\"" >&2; return 1 ;;
  esac
  vs_click "$dialog" $VS_OK_X $VS_OK_Y
  vs_wait_gone "$dialog" 10 || return 1
  vs_wait_title "$win" " 1" 10
}

# vs_open_search <window> <pid> -> prints the session search dialog, opened
# through the connection dialog with the address in the settings.
vs_open_search() {
  local win=$1 pid=$2 dialog
  dialog=$(vs_open_connection "$win" "$pid") || return 1
  vs_activate "$dialog"
  vs_click "$dialog" $VS_OK_X $VS_OK_Y
  vs_find_dialog "$pid" 'ｾｯｼｮﾝ' 10
}

# vs_wait_join_enabled <search dialog> [seconds]: waits until a session is
# found: the join button is enabled, its label turns from grey to black. It
# then has the focus, so Return joins.
vs_wait_join_enabled() {
  local search=$1 seconds=${2:-30} darkest _
  for _ in $(seq 1 $((seconds * 4))); do
    darkest=$(import -window "$search" png:- 2>/dev/null |
      convert - -crop "$VS_JOIN_GEOMETRY" +repage -colorspace gray -format '%[fx:int(100*minima)]' info: 2>/dev/null || true)
    [ -n "$darkest" ] && [ "$darkest" -lt 30 ] && return 0
    sleep 0.25
  done
  echo "the search dialog $search found no session in $seconds seconds" >&2
  return 1
}

# vs_join <window> <pid> <players after joining>: searches the address in the
# settings and joins the session found there.
vs_join() {
  local win=$1 pid=$2 players=$3 search _
  search=$(vs_open_search "$win" "$pid") || return 1
  vs_wait_join_enabled "$search" 30 || return 1
  for _ in $(seq 1 5); do
    vs_activate "$search"
    vs_click "$search" $VS_JOIN_X $VS_JOIN_Y
    sleep 1
    xdotool search --all --onlyvisible --pid "$pid" --name 'ｾｯｼｮﾝ' >/dev/null 2>&1 || break
  done
  vs_wait_gone "$search" 5 || return 1
  vs_wait_title "$win" " $players" 15
}

# vs_wait_gone <window> [seconds]
vs_wait_gone() {
  local win=$1 seconds=${2:-10} _
  for _ in $(seq 1 $((seconds * 5))); do
    xdotool getwindowname "$win" >/dev/null 2>&1 || return 0
    xwininfo -id "$win" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.2
  done
  echo "window $win ($(vs_title "$win" 2>/dev/null)) is still open" >&2
  return 1
}

# The canvas's top-left corner in the main window's client area: below the
# menu, the tool bars and the sender bar, right of the user bar.
VS_CANVAS_X=${VS_CANVAS_X:-206}
VS_CANVAS_Y=${VS_CANVAS_Y:-84}

# vs_press <window> <button> <x> <y>: the button down at that point of the
# canvas (canvas-relative pixels); vs_drag <window> x1 y1 ... moves on from
# there through the points, in small steps; vs_release <button> lets go.
vs_press() {
  VS_AT_X=$3 VS_AT_Y=$4
  xdotool mousemove --window "$1" $((VS_CANVAS_X + $3)) $((VS_CANVAS_Y + $4)) sleep 0.05 mousedown "$2"
}

vs_drag() {
  local win=$1 x=$VS_AT_X y=$VS_AT_Y nx ny i steps=8
  shift
  while [ $# -ge 2 ]; do
    nx=$1 ny=$2
    shift 2
    for i in $(seq 1 $steps); do
      xdotool mousemove --window "$win" $((VS_CANVAS_X + x + (nx - x) * i / steps)) \
        $((VS_CANVAS_Y + y + (ny - y) * i / steps)) sleep 0.02
    done
    x=$nx y=$ny
  done
  VS_AT_X=$x VS_AT_Y=$y
}

vs_release() {
  xdotool mouseup "$1"
  sleep 0.2
}

# vs_stroke <window> <button> x0 y0 x1 y1 ...: drags with the mouse button
# through the points.
vs_stroke() {
  local win=$1 button=$2
  vs_press "$win" "$button" "$3" "$4"
  shift 4
  vs_drag "$win" "$@"
  vs_release "$button"
}

# Buttons of the drawing tool bar, in the main window's client area (the
# bars stand in one row under the menu; at 790 pixels wide the tool bar shows
# up to its line tool).
VS_TOOL_Y=34
VS_TOOL_FLOODFILL_X=647 VS_TOOL_FREELINE_X=670 VS_TOOL_LINE_X=695

vs_tool() { vs_click "$1" "$2" $VS_TOOL_Y; sleep 0.2; }

# vs_draw_some <window> <x> <y>: in a 200 x 160 area from (x, y) of the
# canvas: a closed triangle, filled with the fill tool, a right-button stroke
# (the secondary colour) across it, another free line and a straight line.
vs_draw_some() {
  local win=$1 x=$2 y=$3
  vs_activate "$win"
  vs_stroke "$win" 1 "$x" "$y" $((x + 120)) "$y" $((x + 60)) $((y + 100)) "$x" "$y"
  vs_tool "$win" $VS_TOOL_FLOODFILL_X
  vs_click "$win" $((VS_CANVAS_X + x + 60)) $((VS_CANVAS_Y + y + 30))
  vs_tool "$win" $VS_TOOL_FREELINE_X
  vs_stroke "$win" 3 $((x + 10)) $((y + 50)) $((x + 150)) $((y + 20)) $((x + 170)) $((y + 60))
  vs_stroke "$win" 1 $((x + 140)) $((y + 10)) $((x + 190)) $((y + 140)) $((x + 100)) $((y + 140))
  vs_tool "$win" $VS_TOOL_LINE_X
  vs_stroke "$win" 1 "$x" $((y + 150)) $((x + 190)) $((y + 110))
  vs_tool "$win" $VS_TOOL_FREELINE_X
}

# vs_copy_canvas <window> <file.png>: the whole canvas through the clipboard.
vs_copy_canvas() {
  local win=$1 out=$2 _
  rm -f "$out"
  vs_activate "$win"
  xdotool key ctrl+shift+c
  for _ in $(seq 1 20); do
    sleep 0.3
    if xclip -selection clipboard -t image/png -o >"$out" 2>/dev/null && [ -s "$out" ]; then return 0; fi
  done
  echo "no image on the clipboard after copying the canvas of window $win" >&2
  return 1
}

# vs_shot <window> <file.png>: what the window shows, raised first.
vs_shot() {
  vs_activate "$1"
  import -window "$1" "$2"
}

# vs_quit <window> <pid> [seconds]: File menu, exit; waits for the process.
vs_quit() {
  local win=$1 pid=$2 seconds=${3:-15} _
  vs_activate "$win"
  xdotool key alt+f
  sleep 0.5
  xdotool key x
  for _ in $(seq 1 $((seconds * 10))); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return $?; }
    sleep 0.1
  done
  echo "process $pid did not end after its exit command" >&2
  return 1
}

vs_running() { kill -0 "$1" 2>/dev/null; }

# ---------------------------------------------------------------------------
# Steps shared by the end-to-end scenarios. They use VS_OUT_DIR for
# screenshots and copies, and the arrays VS_PID_OF and VS_WIN_OF (by name).

declare -A VS_PID_OF VS_WIN_OF

# vs_on_display <seconds> <script> <program folder> <output folder>: checks
# the tools, empties the output folder and runs the script again on a new
# virtual display, for at most <seconds>. Returns only when already inside.
vs_on_display() {
  local seconds=$1 script=$2 program_dir=$3 out_dir=$4 tool
  [ -n "${VS_INSIDE_DISPLAY:-}" ] && return 0
  for tool in xvfb-run xdotool xclip xprop xwininfo openbox import compare convert ${VS_MORE_TOOLS:-}; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
  done
  [ -x "$program_dir/Vok3" ] || { echo "no program at $program_dir/Vok3" >&2; exit 1; }
  mkdir -p "$out_dir"
  rm -f "$out_dir"/*.png
  VS_INSIDE_DISPLAY=1 exec timeout -k 10 "$seconds" \
    xvfb-run -a -s "-screen 0 2400x1500x24" bash "$script" "$program_dir" "$out_dir"
}

# vs_fail <text>: says why, shows every program's output and the windows,
# keeps a picture of the screen, and ends the scenario.
vs_fail() {
  echo "FAIL: $*" >&2
  local dir
  for dir in "${VS_DIRS[@]}"; do
    echo "--- output of $dir/Vok3:" >&2
    cat "$dir/output.log" >&2 2>/dev/null || true
  done
  echo "--- windows:" >&2
  xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | grep . >&2 || true
  import -window root "$VS_OUT_DIR/failure-screen.png" 2>/dev/null || true
  exit 1
}

# vs_launch <program folder> <name>...: starts one process per name, each in
# its own folder, and places the windows (1190 x 720, two in a row; the
# display is 2400 x 1500) side by side.
vs_launch() {
  local program_dir=$1 name n=0
  shift
  local place_x=(0 1200 0 1200) place_y=(24 24 764 764)
  vs_start_wm || vs_fail "no window manager"
  for name in "$@"; do
    vs_prepare "$program_dir" "$name"
    vs_start "$VS_DIR" || vs_fail "$name did not start"
    VS_PID_OF[$name]=$VS_PID VS_WIN_OF[$name]=$VS_WIN
    vs_place "$VS_WIN" "${place_x[$n]}" "${place_y[$n]}" 1190 720
    n=$((n + 1))
  done
  sleep 3 # the start-up messages go
}

# vs_session <program folder> <host> <joiner>...: launches them all; the
# first hosts while the others join one after the other; every title then
# counts everyone.
vs_session() {
  local program_dir=$1 host=$2 name count=1 other
  shift
  vs_launch "$program_dir" "$@"
  vs_log "$host hosts"
  vs_host "${VS_WIN_OF[$host]}" "${VS_PID_OF[$host]}" || vs_fail "$host could not host"
  shift
  local joined=("$host")
  for name in "$@"; do
    count=$((count + 1))
    vs_log "$name joins"
    vs_join "${VS_WIN_OF[$name]}" "${VS_PID_OF[$name]}" $count || vs_fail "$name could not join"
    for other in "${joined[@]}"; do
      vs_wait_title "${VS_WIN_OF[$other]}" " $count" 10 || vs_fail "$other does not count $name"
    done
    joined+=("$name")
  done
}

# vs_same_canvas <label> <least dark pixels> <name>...: copies the canvas of
# every named process to canvas-<name>-<label>.png; all must be the same
# picture, with at least that many black pixels (their number goes to VS_DARK).
vs_same_canvas() {
  local label=$1 least=$2 first=$3 name diff dark
  shift 2
  for name in "$@"; do
    vs_copy_canvas "${VS_WIN_OF[$name]}" "$VS_OUT_DIR/canvas-$name-$label.png" || vs_fail "no canvas copy from $name"
  done
  shift
  dark=$(vs_dark_pixels "$VS_OUT_DIR/canvas-$first-$label.png")
  [ "$dark" -ge "$least" ] || vs_fail "the canvas of $first has $dark dark pixels, expected at least $least"
  for name in "$@"; do
    diff=$(compare -metric AE "$VS_OUT_DIR/canvas-$first-$label.png" "$VS_OUT_DIR/canvas-$name-$label.png" \
      "$VS_OUT_DIR/diff-$first-$name-$label.png" 2>&1 || true)
    [ "$diff" = "0" ] || vs_fail "canvases of $first and $name differ in $diff pixels (see $VS_OUT_DIR/diff-$first-$name-$label.png)"
    rm -f "$VS_OUT_DIR/diff-$first-$name-$label.png"
  done
  vs_log "canvases of $first $* match ($dark dark pixels)"
  VS_DARK=$dark
}

# vs_dark_pixels <image>: about how many of its pixels are black.
vs_dark_pixels() {
  convert "$1" -precision 12 -colorspace gray -format '%[fx:round((1-mean)*w*h)]' info:
}

# vs_pixel <image> <x> <y>: the pixel's colour as "r,g,b".
vs_pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

# ---------------------------------------------------------------------------
# The message-sender bar (the row under the tool bars) and the user bar (left
# of the canvas), in the main window's client area.

VS_SENDER_Y=${VS_SENDER_Y:-66}
VS_SENDER_TEXT_X=${VS_SENDER_TEXT_X:-200}
VS_SENDER_RECIPIENT_X=${VS_SENDER_RECIPIENT_X:-650}

# vs_say <window> <line>: types the line into the sender field, as a person
# would after clicking it, and sends it with Enter.
vs_say() {
  local win=$1 line=$2
  vs_activate "$win"
  vs_click "$win" $VS_SENDER_TEXT_X $VS_SENDER_Y
  sleep 0.2
  xdotool key ctrl+a BackSpace
  xdotool type --delay 30 "$line"
  sleep 0.2
  xdotool key Return
  sleep 0.5
}

# vs_choose_recipient <window> <name>: opens the recipient list and picks the
# entry whose text starts with <name> by typing it.
vs_choose_recipient() {
  local win=$1 name=$2
  vs_activate "$win"
  vs_click "$win" $VS_SENDER_RECIPIENT_X $VS_SENDER_Y
  sleep 0.5
  xdotool type --delay 50 "$name"
  sleep 0.2
  xdotool key Return
  sleep 0.3
}

# vs_settings_name <window> <pid> <name>: F5, a click into the name field of
# the settings sheet's first page (the focus starts on the tabs), the new
# name, OK.
vs_settings_name() {
  local win=$1 pid=$2 name=$3 sheet
  vs_activate "$win"
  xdotool key F5
  sheet=$(vs_find_dialog "$pid" 'Setteings' 10) || return 1
  vs_activate "$sheet"
  vs_click "$sheet" $VS_SHEET_NAME_X $VS_SHEET_NAME_Y
  sleep 0.2
  xdotool key ctrl+a BackSpace
  xdotool type --delay 50 "$name"
  sleep 0.2
  xdotool key Return
  vs_wait_gone "$sheet" 10
}

# The name field in the settings sheet.
VS_SHEET_NAME_X=160 VS_SHEET_NAME_Y=56

# The texts of the user bar's list (right of the items' icons), in the
# window's client area.
VS_USERS_GEOMETRY=${VS_USERS_GEOMETRY:-138x260+62+100}
# The whole user bar, icons included.
VS_USERBAR_GEOMETRY=${VS_USERBAR_GEOMETRY:-200x260+0+100}

# vs_read_users <window> <file stem>: reads the user list as a person would,
# from a picture of it (<stem>.png, with tesseract); prints each participant
# as "<name> <id>", from the items "name[id]".
vs_read_users() {
  local win=$1 stem=$2
  vs_shot "$win" "$stem-window.png"
  convert "$stem-window.png" -crop "$VS_USERS_GEOMETRY" +repage -colorspace gray -resize 400% "$stem.png"
  # The reading may take a bracket for a look-alike letter.
  tesseract "$stem.png" - --psm 6 2>/dev/null |
    sed -En 's/^[^A-Za-z]*([A-Za-z]+)[[({|Il] *([0-9]{5,}) *[]})]?.*$/\1 \2/p'
}

# vs_cleanup: ends what is still running and removes the program folders
# (unless VS_KEEP_DIRS is set).
vs_cleanup() {
  local pid dir
  for pid in "${VS_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${VS_PIDS[@]}"; do
    for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  VS_PIDS=()
  if [ -n "$VS_OPENBOX_PID" ]; then
    kill "$VS_OPENBOX_PID" 2>/dev/null || true
    wait "$VS_OPENBOX_PID" 2>/dev/null || true
    VS_OPENBOX_PID=
  fi
  if [ -z "${VS_KEEP_DIRS:-}" ]; then
    for dir in "${VS_DIRS[@]}"; do rm -rf "$dir"; done
  fi
  VS_DIRS=()
}

# The chat list's newest lines (the chat bar is at the bottom of a window 720
# pixels high), in the window's client area.
VS_CHAT_GEOMETRY=${VS_CHAT_GEOMETRY:-600x85+0+587}

# vs_read_area <window> <file stem> <geometry> <page mode>: the text of one
# area of the window's client area as the window shows it, read from a
# picture (<stem>.png) with tesseract (page mode 6: a block, 7: one line).
vs_read_area() {
  local win=$1 stem=$2 geometry=$3 mode=$4
  vs_shot "$win" "$stem-window.png"
  convert "$stem-window.png" -crop "$geometry" +repage -colorspace gray -resize 300% "$stem.png"
  tesseract "$stem.png" - --psm "$mode" 2>/dev/null
}

# vs_read_chat <window> <file stem>: the newest chat lines.
vs_read_chat() { vs_read_area "$1" "$2" "$VS_CHAT_GEOMETRY" 6; }

# The status bar's message (left of its indicators), in the window's client
# area.
VS_STATUS_GEOMETRY=${VS_STATUS_GEOMETRY:-1100x20+0+700}

# vs_read_status <window> <file stem>: the status bar's message.
vs_read_status() { vs_read_area "$1" "$2" "$VS_STATUS_GEOMETRY" 7; }

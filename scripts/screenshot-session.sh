#!/usr/bin/env bash
# Inside the virtual X server of scripts/screenshot: starts openbox and the
# program in the current folder, then takes each picture with the window in
# its frame. Arguments: the work folder (the program in app/) and the folder
# the pictures go to.
set -euo pipefail
work=$1
out=$2

. "$(dirname "$0")/openbox-start.sh"
program=""
trap 'kill $program ${openbox_pid:-} 2>/dev/null || true' EXIT
# Openbox's own defaults: HOME is the work folder, which holds no settings.
start_openbox "$work/openbox.log"

# The program's shown window with the title `$1` (its beginning, with a
# trailing "*"), once it is framed. Titles are read as the window manager
# reads them, from _NET_WM_NAME in UTF-8.
window() {
    local id title
    for _ in $(seq 100); do
        for id in $(xdotool search --onlyvisible --pid "$program" 2>/dev/null); do
            title="$(xprop -id "$id" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')"
            # shellcheck disable=SC2053 # $1 is a pattern
            if [[ "$title" == $1 ]] && xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    echo "no window \"$1\" appeared" >&2
    return 1
}

# The screen cut to the window's frame: its place, its size and the frame's
# four sides as the window manager tells them.
shoot() {
    local id=$1 file=$2 x y w h left right top bottom
    # Let the window draw itself, and the pointer's tool tip go.
    sleep 0.7
    x=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {print $4}')
    y=$(xwininfo -id "$id" | awk '/Absolute upper-left Y/ {print $4}')
    w=$(xwininfo -id "$id" | awk '/Width:/ {print $2}')
    h=$(xwininfo -id "$id" | awk '/Height:/ {print $2}')
    read -r left right top bottom < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    import -window root -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" +repage \
        "$out/$file"
    echo "screenshot: $file"
}

# On a Russian desktop, the program's users' own: the open dialog's sizes,
# dates and file types follow the desktop's locale.
LANG=ru_RU.UTF-8 LANGUAGE=ru "$work/app/brenvik" &
program=$!
main=$(window 'Brenvik 2.0')
# The third contact selected, so the commands that need a row show enabled;
# the pointer then off the window.
xdotool mousemove --window "$main" 40 108 click 1
xdotool mousemove 1000 740
shoot "$main" main-window.png

xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers Insert
entry=$(window 'Добавить новую запись')
# The fields in the design's tab order: the nick, the note, round the two
# buttons to the password, then the UIN.
xdotool type --delay 120 "Дмитрий"
xdotool key Tab
xdotool type --delay 120 "сосед"
xdotool key Tab Tab Tab
xdotool type --delay 120 "1234"
xdotool key Tab
xdotool type --delay 120 "42424242"
shoot "$entry" entry-dialog.png
xdotool key Escape

xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers shift+F1
about=$(window 'О программе')
shoot "$about" about-box.png
# Its close button: Esc does nothing in the About box.
xdotool mousemove --window "$about" 224 152 click 1
xdotool mousemove 1000 740

xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+o
open=$(window 'Открыть*')
shoot "$open" open-dialog.png
xdotool key Escape

# Sourced inside a virtual X server by the scripts that need windows in their
# frames. start_openbox LOG waits for the server (it may still be coming up
# when xvfb-run hands over), starts openbox with its own defaults, its output
# in LOG, and waits until it manages the screen. Sets openbox_pid; returns 1,
# with the log on standard error, when openbox did not start.
start_openbox() {
    local log=$1
    for _ in $(seq 100); do
        xprop -root >/dev/null 2>&1 && break
        sleep 0.1
    done
    openbox --sm-disable >"$log" 2>&1 &
    openbox_pid=$!
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    echo "openbox did not start" >&2
    cat "$log" >&2
    return 1
}

#!/usr/bin/env bash
# Inside the virtual X server: starts openbox, waits until it manages the
# screen, runs each test program given after the build folder, and stops
# openbox again. Fails when any test does.
set -uo pipefail
build=$1
shift

# The server may still be coming up when xvfb-run hands over.
for _ in $(seq 100); do
    xprop -root >/dev/null 2>&1 && break
    sleep 0.1
done
# Openbox's own defaults: HOME is a scratch folder without settings.
openbox --sm-disable >"$HOME/openbox.log" 2>&1 &
openbox=$!
trap 'kill "$openbox" 2>/dev/null; wait "$openbox" 2>/dev/null' EXIT
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "wm: openbox did not start" >&2
    cat "$HOME/openbox.log" >&2
    exit 1
fi

failed=()
for name in "$@"; do
    echo "wm: $name"
    "$build/tests/gui/$name" -silent || failed+=("$name")
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "wm: failed under openbox: ${failed[*]}" >&2
    exit 1
fi

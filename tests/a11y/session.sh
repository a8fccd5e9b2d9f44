#!/usr/bin/env bash
# Inside the pass's X server and D-Bus session (tests/a11y/run): starts the
# accessibility bus, runs the Qt accessibility test on it, then the program
# with the reader beside it. $1 is the scratch folder, $2 the build.
set -euo pipefail
work=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)

# The bus first, so that the program finds it at once.
if ! gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress >/dev/null; then
    echo "a11y: the accessibility bus did not start (at-spi2-core installed?)" >&2
    exit 1
fi
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb

# With the bus there, Qt sends its accessibility events and the test sees
# them (offscreen it skips that case); the other cases ran offscreen.
"$build/tests/gui/test_Accessibility" -silent aNoticeIsSentAsANewNameOfItsPanel

cd "$work/run"
"$work/bin/brenvik" >"$work/brenvik.log" 2>&1 &
program=$!
status=0
/usr/bin/python3 "$here/read_windows.py" || status=$?
kill "$program" 2>/dev/null || true
wait "$program" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
    echo "a11y: what the program wrote:" >&2
    cat "$work/brenvik.log" >&2
fi
exit "$status"

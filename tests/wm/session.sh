#!/usr/bin/env bash
# Inside the virtual X server: starts openbox, waits until it manages the
# screen, runs each test program given after the build folder, and stops
# openbox again. Fails when any test does.
set -uo pipefail
build=$1
shift

. "$(dirname "$0")/../../scripts/openbox-start.sh"
trap 'kill ${openbox_pid:-} 2>/dev/null; wait ${openbox_pid:-} 2>/dev/null' EXIT
# Openbox's own defaults: HOME is a scratch folder without settings.
start_openbox "$HOME/openbox.log" || exit 1

failed=()
for name in "$@"; do
    echo "wm: $name"
    "$build/tests/gui/$name" -silent || failed+=("$name")
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "wm: failed under openbox: ${failed[*]}" >&2
    exit 1
fi

#!/usr/bin/env bash
# Inside a virtual X server: starts openbox, runs the command given under it,
# so that the windows are framed and placed by a window manager as on a
# desktop, and stops openbox again. Exits with the command's status.
set -uo pipefail
. "$(dirname "$0")/../scripts/openbox-start.sh"
log=$(mktemp)
trap 'kill ${openbox_pid:-} 2>/dev/null; wait ${openbox_pid:-} 2>/dev/null; rm -f "$log"' EXIT
start_openbox "$log" || exit 1
"$@"

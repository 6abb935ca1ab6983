#!/usr/bin/env bash
# Demo of "Zevrin Library" against the local fake web service: builds the program if needed, starts
# the service on 127.0.0.1 with a demo account whose pairing confirms at once, and opens the window
# in a throw-away HOME with its own keyring, so nothing touches your own library or secrets.
# Click "Connect account": the confirmation link is printed here instead of opening a browser, and
# three creations arrive. Close the window to end the demo.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEVRIN_BUILD_DIR:-$here/build}"
program="$build/library/Zevrin Library"

if [ -z "${ZEVRIN_LIBRARY_DEMO_INNER:-}" ]; then
    [ -x "$program" ] || "$here/tools/build.sh"
    : "${DISPLAY:?a display is needed}"
    exec env ZEVRIN_LIBRARY_DEMO_INNER=1 ZEVRIN_DEMO_DISPLAY="$DISPLAY" "$here/tools/keyring-session.sh" "$0"
fi

export DISPLAY="$ZEVRIN_DEMO_DISPLAY"
tmp="$(mktemp -d)"
trap 'kill "$service" 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
printf '#!/bin/sh\necho "browser would open: $1"\n' >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"

python3 "$here/tools/library-fixture.py" "$tmp/fixture.json" --pairing confirmed --creations afterglow,tidal,delay
exec 3< <(exec python3 "$here/tools/fake-library-service.py" --fixture "$tmp/fixture.json" --lifetime 3600)
service=$!
read -r _ port <&3
echo "fake web service on http://127.0.0.1:$port"
PATH="$tmp/bin:$PATH" ZEVRIN_LIBRARY_ORIGIN="http://127.0.0.1:$port" "$program"

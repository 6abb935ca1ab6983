#!/usr/bin/env bash
# Window test of "Zevrin Library": the real program in a virtual display, against the fake web
# service on 127.0.0.1 and a real gnome-keyring in a private session bus, clicked with xdotool.
#   connect -> the confirmation link is opened -> the service confirms -> the creations arrive in the
#   library folder -> the list shows them; a second launch; refresh; revoked token; disconnect;
#   expired code; quitting stops the worker in time.
# Usage: tools/library-test.sh [build folder]. Exits non-zero on any failure.
# ZEVRIN_KEEP_SCREENSHOTS=<folder> keeps the screenshots (empty, pairing, connected, ...).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${ZEVRIN_BUILD_DIR:-$here/build}}"
build="$(cd "$build" && pwd)"

# Everything runs inside a private session bus with an unlocked keyring and a temporary HOME.
if [ -z "${ZEVRIN_LIBRARY_TEST_INNER:-}" ]; then
    exec env ZEVRIN_LIBRARY_TEST_INNER=1 "$here/tools/keyring-session.sh" "$0" "$build"
fi

program="$build/library/Zevrin Library"
[ -x "$program" ] || { echo "FAIL: $program was not built"; exit 1; }
for tool in xdotool Xvfb import convert secret-tool python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done

tmp="$(mktemp -d)"
shots="${ZEVRIN_KEEP_SCREENSHOTS:-$tmp/shots}"
mkdir -p "$shots" "$tmp/bin"
pids=()
cleanup()
{
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# waitFor SECONDS command...: polls until the command succeeds.
waitFor()
{
    local limit=$(($1 * 10)); shift
    for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
    return 1
}

display=":$((500 + $$ % 400))"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
waitFor 10 xdpyinfo >/dev/null 2>&1 || { echo "FAIL: no virtual display"; exit 1; }

# The browser opener: a stand-in for xdg-open that records the links it is given.
links="$tmp/links.txt"
: >"$links"
cat >"$tmp/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$links"
EOF
chmod +x "$tmp/bin/xdg-open"
export PATH="$tmp/bin:$PATH"

# The fake web service.
fixture="$tmp/fixture.json"
requests="$tmp/requests.jsonl"
token="zdt_window0123456789abcdef"
setFixture() { python3 "$here/tools/library-fixture.py" "$fixture" --token "$token" "$@"; }
setFixture --pairing pending
exec 3< <(exec python3 "$here/tools/fake-library-service.py" --fixture "$fixture" --log "$requests" --lifetime 600)
pids+=($!)
read -r -t 10 word port <&3 || { echo "FAIL: the fake service did not start"; exit 1; }
[ "$word" = "PORT" ] || { echo "FAIL: the fake service said '$word'"; exit 1; }
origin="http://127.0.0.1:$port"
export ZEVRIN_LIBRARY_ORIGIN="$origin"

library="$XDG_CONFIG_HOME/Zevrin/Library"
account="5b0e7c1a-8d2f-4e3b-9a6c-1f2e3d4c5b6a"

# requestCount "METHOD PATH-PREFIX" [status-filter]: how many such requests the service saw.
requestCount()
{
    python3 - "$requests" "$1" <<'EOF'
import json, sys
method, _, prefix = sys.argv[2].partition(" ")
count = 0
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r["method"] == method and r["path"].startswith(prefix):
        count += 1
print(count)
EOF
}
atLeast() { [ "$(requestCount "$1")" -ge "$2" ]; }
credentialStored() { [ -n "$(secret-tool lookup service com.zevrin.library account desktop-connection 2>/dev/null)" ]; }
credentialGone() { ! credentialStored; }
# The window is created twice at start (its native title bar replaces the first peer): only
# visible ones count.
windowId() { xdotool search --onlyvisible --name '^Zevrin Library$' 2>/dev/null | tail -1; }
windowCount() { xdotool search --onlyvisible --name '^Zevrin Library$' 2>/dev/null | wc -l; }
hasWindow() { [ -n "$(windowId)" ]; }
linkCount() { grep -c . "$links"; }
opened() { [ "$(linkCount)" -ge "$1" ]; }
creationFiles() { find "$library/$account" -name '*.zevrin.licensed' 2>/dev/null | wc -l; }
hasFiles() { [ "$(creationFiles)" -eq "$1" ]; }

# click X Y: a left click at window coordinates.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.3; }
# Button centres for the window's starting size (1000 x 720), from the content's layout.
connectXY=(841 264); refreshXY=(865 402); disconnectXY=(878 315)

# shot NAME: the window's area of the screen (capturing the window itself can stall under Xvfb).
shot()
{
    sleep 1.2
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    timeout 20 import -silent -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/$1.png" 2>/dev/null \
        || fail "screenshot $1"
}

# accentShare SHOT X Y W H COLOUR: share of pixels near COLOUR in a region of a screenshot.
accentShare()
{
    convert "$shots/$1.png" -crop "$4x$5+$2+$3" +repage -fuzz 12% -fill white -opaque "$6" \
            -fill black +opaque white -format '%[fx:mean]' info: 2>/dev/null || echo 0
}
# The first row's badge: "AVAILABLE OFFLINE" in the row's accent colour.
rowBadge() { accentShare "$1" 800 480 160 30 "$2"; }
above() { awk "BEGIN { exit !($1 > $2) }"; }

#------------------------------------------------------------------------------------------------
"$program" >"$tmp/program.log" 2>&1 &
app=$!
pids+=($app)
waitFor 20 hasWindow || { fail "no window appeared"; cat "$tmp/program.log"; exit 1; }
sleep 1.5
wid="$(windowId)"
shot empty
ok "the window opened (screenshot empty.png)"
above "$(rowBadge empty '#c4b0ed')" 0.01 && fail "the empty window shows a row"
[ "$(requestCount "GET /api/desktop/library")" -eq 0 ] && ok "no library request without a connection" \
    || fail "a library request without a connection"

# A second launch brings the running window forward and quits at once.
timeout 10 "$program" >/dev/null 2>&1
code=$?
if [ "$code" -eq 0 ] && [ "$(windowCount)" -eq 1 ] && kill -0 "$app" 2>/dev/null; then
    ok "a second launch handed over to the running instance"
else
    fail "second launch: exit $code, $(windowCount) windows"
fi

# Connect: the pairing starts and the confirmation link goes to the browser.
click "${connectXY[@]}"
if waitFor 15 grep -q "^$origin/#connect=WXYZ-2345\$" "$links"; then
    ok "connect opened the confirmation link"
else
    fail "the confirmation link was not opened (links: $(cat "$links"))"
fi
shot pairing
python3 - "$requests" <<'EOF' && ok "the pairing request names the platform linux, version 0.9.0, protocol 2" || fail "pairing request body"
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r["path"] == "/api/desktop/pair/start":
        body = json.loads(r["body"])
        sys.exit(0 if (body.get("platform"), body.get("version"), body.get("protocol")) == ("linux", "0.9.0", 2) and body.get("name") else 1)
sys.exit(1)
EOF
waitFor 15 atLeast "POST /api/desktop/pair/token" 2 && ok "the worker polls for the token" || fail "no token polling"

# Clicking the connect button again while pairing opens the same link, without a new pairing.
click "${connectXY[@]}"
waitFor 5 opened 2 && ok "the connect button reopens the pending link" || fail "the link was not reopened"
[ "$(requestCount "POST /api/desktop/pair/start")" -eq 1 ] || fail "a second pairing was started"

# The service confirms: the creations arrive in the folder and the list shows them.
setFixture --pairing confirmed
if waitFor 20 test -f "$library/$account/index.json" && waitFor 10 test -f "$library/active.json"; then
    ok "the creations arrived: $(creationFiles) files"
else
    fail "nothing arrived in $library"
fi
[ "$(creationFiles)" -eq 2 ] || fail "expected two creation files"
waitFor 10 credentialStored && ok "the connection is in the keyring" || fail "the credential was not stored"
waitFor 10 atLeast "POST /api/desktop/installed" 2 && ok "installed reports sent" || fail "no installed reports"
shot connected
# Rows: Afterglow (effect, lilac badge) first, then Tidal Ensemble (instrument, green badge).
above "$(rowBadge connected '#c4b0ed')" 0.02 && ok "the list shows the first creation's row" \
    || fail "no row in the list (badge share $(rowBadge connected '#c4b0ed'))"
above "$(accentShare connected 800 580 160 30 '#a7eed7')" 0.02 && ok "the list shows the second creation's row" \
    || fail "no second row"

# Refresh: a new creation on the service arrives at once, without waiting for the next pass.
setFixture --pairing confirmed --creations afterglow,tidal,delay
before="$(requestCount "GET /api/desktop/library")"
click "${refreshXY[@]}"
if waitFor 4 atLeast "GET /api/desktop/library" $((before + 1)); then ok "refresh asked for the library at once"; else fail "refresh did nothing"; fi
waitFor 15 hasFiles 3 \
    && ok "the new creation arrived" || fail "the refreshed creation did not arrive"
shot refreshed

# Revoked token: the service refuses it; the program disconnects locally.
setFixture --pairing confirmed --creations afterglow,tidal,delay --serve-token "zdt_other0123456789"
click "${refreshXY[@]}"
waitFor 15 credentialGone && ok "a revoked token is forgotten" || fail "the credential survived a revocation"
shot revoked
above "$(rowBadge revoked '#c4b0ed')" 0.02 && ok "the installed creations stay listed" || fail "rows vanished after revocation"

# Connect again (the pairing is confirmed at once), then disconnect.
setFixture --pairing confirmed --creations afterglow,tidal,delay
click "${connectXY[@]}"
waitFor 20 credentialStored && ok "connected again" || fail "reconnecting failed"
sleep 1.5
click "${disconnectXY[@]}"
waitFor 10 atLeast "POST /api/desktop/disconnect" 1 && ok "the service was told about the disconnection" \
    || fail "no disconnect request"
waitFor 10 credentialGone && ok "disconnect cleared the keyring" || fail "the credential survived a disconnect"
python3 - "$requests" "$token" <<'EOF' && ok "the disconnect request carried the token" || fail "disconnect without the token"
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r["path"] == "/api/desktop/disconnect":
        sys.exit(0 if r["headers"].get("Authorization") == "Bearer " + sys.argv[2] else 1)
sys.exit(1)
EOF
shot disconnected
[ "$(creationFiles)" -eq 3 ] && ok "disconnecting deleted nothing" \
    || fail "files went missing on disconnect"

# Expired code: the service answers 410 to the token poll; the pairing ends and polling stops.
setFixture --pairing expired
before="$(requestCount "POST /api/desktop/pair/start")"
click "${connectXY[@]}"
waitFor 10 atLeast "POST /api/desktop/pair/start" $((before + 1)) || fail "connect did not start a pairing"
sleep 7
polls="$(requestCount "POST /api/desktop/pair/token")"
sleep 6
if [ "$(requestCount "POST /api/desktop/pair/token")" -eq "$polls" ]; then ok "an expired code ends the pairing"; else fail "still polling after 410"; fi
credentialGone || fail "an expired pairing stored a credential"
shot expired

# Quitting while a synchronisation hangs on the network: the worker stops within its 20 s wait.
setFixture --pairing confirmed
python3 - "$fixture" <<'EOF'
import json, os, sys
fixture = json.load(open(sys.argv[1]))
fixture["faults"] = [{"match": "GET /api/desktop/library", "fault": "hang", "seconds": 60}]
json.dump(fixture, open(sys.argv[1] + ".tmp", "w"))
os.replace(sys.argv[1] + ".tmp", sys.argv[1])
EOF
click "${connectXY[@]}"
waitFor 20 atLeast "GET /api/desktop/library" "$(( $(requestCount "GET /api/desktop/library") + 1 ))" \
    || fail "no hanging synchronisation started"
sleep 1
# SIGTERM takes the same road as the close button: the application's quit request.
started=$(date +%s)
kill -TERM "$app"
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
    fail "the program did not quit within 30 s"; kill -KILL "$app"
else
    wait "$app"; code=$?
    took=$(( $(date +%s) - started ))
    if [ "$code" -eq 0 ] && [ "$took" -le 21 ]; then ok "quit cleanly in ${took} s with a request hanging"; else fail "quit: exit $code after ${took} s"; fi
fi

if [ -n "${ZEVRIN_KEEP_SCREENSHOTS:-}" ]; then echo "screenshots in $shots"; fi
if [ "$failures" -eq 0 ]; then echo "library window test: all passed"; exit 0; fi
echo "library window test: $failures failed"
cat "$tmp/program.log"
exit 1

#!/usr/bin/env bash
# The effect player's editor in the running program: a creation installed in the library folder is
# picked from "My creations" with the mouse and keyboard, the faceplate follows, and the library
# button starts the user's own "Zevrin Library". Runs in a virtual display with a JACK dummy
# server in a temporary home folder; everything started here is stopped here.
# Usage: tools/editor-program-test.sh <build folder> [folder for the screenshots]
set -uo pipefail
build="${1:?build folder}"
keep="${2:-$build/editor-program-shots}"
exe="$build/player/Zevrin Fendral FX"
title="Zevrin Fendral FX"

pids=()
# shellcheck source=tools/lib/desktop-session.sh
source "$(dirname "$0")/lib/desktop-session.sh"
private_home
mkdir -p "$keep"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -x "$exe" ] || { echo "FAIL: $exe was not built"; exit 1; }

start_display || { echo "FAIL: no virtual display"; exit 1; }
JACK_SERVER_TAG=editor-test start_jack "$tmp/jackd.log" || { echo "FAIL: the JACK server did not start"; exit 1; }
write_jack_settings "$title"

# One effect creation with a gold faceplate, delivered the way the library manager stores it.
python3 - "$HOME/.config/Zevrin/Library" <<'PY'
import hashlib, json, os, sys
root = sys.argv[1]
account = "0a1b2c3d-0000-4000-8000-00000000a11c"
cid = "5eed0000-0000-4000-8000-000000000001"
document = json.dumps({
    "schemaVersion": 1, "engine": "zevrin-delay-v1", "id": "brass-echo", "name": "Brass Echo",
    "parameters": {"timeMs": 380, "feedback": 0.45, "mix": 0.35},
    "appearance": {"accent": "#e5c36d", "faceplate": {
        "finish": "gold", "fit": "cover", "text": "dark", "opacity": 1, "x": 50, "y": 50,
        "colour": "#000000", "image": "", "imageName": ""}}}, separators=(",", ":"))
checksum = hashlib.sha256(document.encode("utf-8")).hexdigest()
folder = os.path.join(root, account, cid)
os.makedirs(folder)
with open(os.path.join(folder, "3-%s.zevrin.licensed" % checksum), "w") as f:
    json.dump({"format": "zevrin-licensed-v1", "document": document}, f)
with open(os.path.join(root, account, "index.json"), "w") as f:
    json.dump({"accountId": account, "creations": [{"id": cid, "name": "Brass Echo", "kind": "effect",
               "revision": 3, "checksum": checksum, "installed": True}]}, f)
with open(os.path.join(root, "active.json"), "w") as f:
    json.dump({"accountId": account}, f)
PY

# The user's own "Zevrin Library": records that it was started.
mkdir -p "$HOME/.local/bin"
printf '#!/bin/sh\ntouch "%s/library-started"\n' "$tmp" >"$HOME/.local/bin/Zevrin Library"
chmod +x "$HOME/.local/bin/Zevrin Library"

"$exe" >"$tmp/program.log" 2>&1 &
program=$!
pids+=($program)

window=""
for _ in $(seq 100); do
    window="$(xdotool search --name "^$title\$" 2>/dev/null | head -1)"
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "FAIL: no window"; cat "$tmp/program.log"; exit 1; }
sleep 2

# The editor (900 x 470) fills the window below the wrapper's title bar.
eval "$(xdotool getwindowgeometry --shell "$window")"
ex=$((X + (WIDTH - 900) / 2))
ey=$((Y + HEIGHT - 470))

# Mean red, green and blue of the editor's lower half, 0 to 255.
editor_colour()
{
    import -window root "$1" 2>/dev/null
    convert "$1" -crop "880x200+$((ex + 10))+$((ey + 250))" -resize 1x1\! -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:
}

read -r r g b < <(editor_colour "$keep/1-welcome.png")
if [ "$r" -lt 40 ] && [ "$g" -lt 40 ]; then echo "ok: welcome face ($r $g $b)"; else fail "welcome face looks wrong ($r $g $b)"; fi

# Open "My creations" and pick its only entry.
xdotool mousemove $((ex + 200)) $((ey + 142)) click 1
sleep 0.8
import -window root "$keep/2-menu.png" 2>/dev/null
xdotool key Down
sleep 0.2
xdotool key Return
sleep 1

read -r r g b < <(editor_colour "$keep/3-chosen.png")
if [ "$r" -gt 150 ] && [ "$r" -gt $((b + 40)) ]; then
    echo "ok: the chosen creation's gold faceplate shows ($r $g $b)"
else
    fail "the faceplate did not follow the chosen creation ($r $g $b)"
fi

xdotool mousemove $((ex + 762)) $((ey + 26)) click 1
for _ in $(seq 30); do [ -e "$tmp/library-started" ] && break; sleep 0.2; done
if [ -e "$tmp/library-started" ]; then echo "ok: the library button started ~/.local/bin/Zevrin Library"; else fail "the library program was not started"; fi

kill -TERM "$program" 2>/dev/null
for _ in $(seq 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$program" 2>/dev/null; then fail "did not quit"; kill -KILL "$program"; fi
wait "$program" 2>/dev/null
code=$?
[ "$code" -eq 0 ] || fail "exit code $code"

echo "screenshots in $keep"
if [ "$failures" -eq 0 ]; then echo "editor program test: all passed"; exit 0; fi
echo "editor program test: $failures failed"
exit 1

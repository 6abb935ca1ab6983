#!/usr/bin/env bash
# End-to-end runs of the three real programs, each step reported on its own:
#   1. "Zevrin Library" pairs an account with the fake web service (the confirmation link goes to a
#      recorder standing in for the browser, the service confirms), keeps the connection in a real
#      gnome-keyring, and delivers an effect, a generative and a studio creation into the library
#      folder.
#   2. "Zevrin Fendral FX" and "Zevrin Fendral Player" list them under "My creations", load one each
#      (xdotool) and render through a JACK server on the dummy driver; jack_capture records the
#      outputs: finite and not silent, and the effect player turns a test tone fed to its inputs into
#      something else.
#   3. Quitting (SIGTERM) and starting each player again restores the chosen creation and its runtime
#      changes from the standalone settings file, and the restored creation is heard.
# Everything runs in a temporary HOME inside a private session bus, in a virtual display, on
# 127.0.0.1; everything started here is stopped here.
# Usage: tools/e2e-test.sh [build folder] [folder for the screenshots and recordings]
# Exits non-zero on any failure.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${ZEVRIN_BUILD_DIR:-$here/build}}"
build="$(cd "$build" && pwd)"
keep="${2:-$build/e2e-artefacts}"
mkdir -p "$keep"
keep="$(cd "$keep" && pwd)"

# A private session bus with an unlocked keyring, and a temporary HOME.
if [ -z "${ZEVRIN_E2E_INNER:-}" ]; then
    exec env ZEVRIN_E2E_INNER=1 "$here/tools/keyring-session.sh" "$0" "$build" "$keep"
fi

library_program="$build/library/Zevrin Library"
fx_program="$build/player/Zevrin Fendral FX"
player_program="$build/player/Zevrin Fendral Player"
for program in "$library_program" "$fx_program" "$player_program"; do
    [ -x "$program" ] || { echo "FAIL: $program was not built"; exit 1; }
done
for tool in Xvfb xdotool xwininfo import convert jackd jack_lsp jack_connect jack_capture jack_metro \
            secret-tool python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done

tmp="$(mktemp -d)"
pids=()
# shellcheck source=tools/lib/desktop-session.sh
source "$here/tools/lib/desktop-session.sh"
trap 'session_cleanup; rm -rf "$tmp"' EXIT
rm -f "$keep"/[123]-*.png "$keep"/[123]-*.wav "$keep"/[123]-*.settings "$keep"/[123]-*.json "$keep"/*.log "$keep"/service-fixture.json

failures=0
step_failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); step_failures=$((step_failures + 1)); }
ok() { echo "ok: $*"; }
started_at=$(date +%s)
step_started=$started_at
step_name=""
end_step()
{
    [ -n "$step_name" ] || return 0
    local verdict="passed"
    [ "$step_failures" -eq 0 ] || verdict="FAILED ($step_failures)"
    echo "== $step_name: $verdict in $(( $(date +%s) - step_started )) s"
    echo
}
step()
{
    end_step
    step_name="$1"; step_failures=0; step_started=$(date +%s)
    echo "== $step_name"
}
# give_up: a step whose failure leaves the later steps nothing to work with.
give_up()
{
    end_step
    echo "end-to-end runs: $failures failed (stopped early); artefacts in $keep"
    exit 1
}

checkAudio() { python3 "$here/tools/lib/audio-check.py" "$@"; }
# portReport "NAME": after a silent recording, what the JACK graph and the program's log held.
portReport()
{
    echo "  JACK ports of $1 and their connections:"
    jack_lsp -c 2>/dev/null | grep -A2 -F "$1:" | sed 's/^/    /'
    echo "  the last lines of its log:"
    tail -n 15 "$keep/$(echo "$1" | tr ' ' '-').log" 2>/dev/null | sed 's/^/    /'
}
savedState() { python3 "$here/tools/lib/standalone-state.py" "$HOME/.config/$1.settings"; }

start_display || { echo "FAIL: no virtual display"; exit 1; }
JACK_SERVER_TAG=e2e start_jack "$tmp/jackd.log" || { echo "FAIL: the JACK server did not start"; cat "$tmp/jackd.log"; exit 1; }

# shot NAME: the whole screen (capturing a single window can stall under Xvfb).
shot() { timeout 20 import -silent -window root "$keep/$1.png" 2>/dev/null || fail "screenshot $1"; }

# differing SHOT-A SHOT-B X Y W H: share of pixels of a screen region that differ between two shots.
differing()
{
    convert "$keep/$1.png" "$keep/$2.png" -crop "$5x$6+$3+$4" +repage -compose difference -composite \
            -colorspace gray -threshold 8% -format '%[fx:mean]' info: 2>/dev/null || echo 1
}
above() { awk "BEGIN { exit !($1 > $2) }"; }
hasPort() { jack_lsp 2>/dev/null | grep -qxF "$1"; }

# record NAME SECONDS PORT...: jack_capture's recording of the given ports (one channel each).
record()
{
    local name="$1" seconds="$2"; shift 2
    local ports=()
    for p in "$@"; do ports+=(--port "$p"); done
    timeout $((seconds + 20)) jack_capture --daemon --recording-time "$seconds" --channels $# "${ports[@]}" \
        "$keep/$name.wav" >/dev/null 2>&1 || fail "recording $name failed"
}

#================================================================================================
step "1. Zevrin Library pairs an account and delivers three creations"

# The browser: records the links it is given.
links="$tmp/links.txt"
: >"$links"
mkdir -p "$tmp/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$links" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"
export PATH="$tmp/bin:$PATH"

# The fake web service's account: the library fixture's effect and generative creations and a
# studio creation of our own.
fixture="$tmp/fixture.json"
token="zdt_endtoend0123456789abcdef"
# setFixture PAIRING-STATE [MORE]: MORE names further creations of the library fixture (",delay").
setFixture()
{
    python3 "$here/tools/library-fixture.py" "$fixture.base" --token "$token" --creations "afterglow,tidal${2:-}" \
        --pairing "$1" || return 1
    python3 - "$fixture.base" "$fixture" "$here" <<'PY'
import json, os, sys

sys.path.insert(0, os.path.join(sys.argv[3], "tests", "hosts"))
from creations import four_module_chain, studio_document

studio = studio_document("spool-garden", "Spool Garden", "Four layers of tape loops over a slow chord cycle.",
                         four_module_chain(), ["Play"],
                         [{"kind": "knob", "label": "Tempo", "target": "tempo", "page": 0},
                          {"kind": "knob", "label": "Echo time", "target": "a.0.0", "page": 0}])

fixture = json.load(open(sys.argv[1], encoding="utf-8"))
fixture["accounts"][0]["creations"].append({
    "id": "3fa05bc4-7d8e-4f90-b1a2-cd3e4f506172", "revision": 1, "kind": "instrument",
    "name": "Spool Garden", "document": json.dumps(studio, separators=(",", ":"))})
with open(sys.argv[2] + ".tmp", "w", encoding="utf-8") as f:
    json.dump(fixture, f, indent=1)
os.replace(sys.argv[2] + ".tmp", sys.argv[2])
PY
}
setFixture pending || { fail "could not write the service fixture"; give_up; }
cp "$fixture" "$keep/service-fixture.json"
requests="$tmp/requests.jsonl"
exec 3< <(exec python3 "$here/tools/fake-library-service.py" --fixture "$fixture" --log "$requests" --lifetime 900)
pids+=($!)
read -r -t 10 word port <&3 || { fail "the fake service did not start"; give_up; }
[ "$word" = "PORT" ] || { fail "the fake service said '$word'"; give_up; }
origin="http://127.0.0.1:$port"
export ZEVRIN_LIBRARY_ORIGIN="$origin"

library="$HOME/.config/Zevrin/Library"
account="5b0e7c1a-8d2f-4e3b-9a6c-1f2e3d4c5b6a"
creationFiles() { find "$library/$account" -name '*.zevrin.licensed' 2>/dev/null | wc -l; }
hasFourFiles() { [ "$(creationFiles)" -eq 4 ]; }
hasThreeFiles() { [ "$(creationFiles)" -eq 3 ] && [ -f "$library/$account/index.json" ] && [ -f "$library/active.json" ]; }
credentialStored() { [ -n "$(secret-tool lookup service com.zevrin.library account desktop-connection 2>/dev/null)" ]; }
libraryWindow() { xdotool search --onlyvisible --name '^Zevrin Library$' 2>/dev/null | tail -1; }
hasLibraryWindow() { [ -n "$(libraryWindow)" ]; }

"$library_program" >"$keep/library.log" 2>&1 &
app=$!
pids+=($app)
wait_for 20 hasLibraryWindow || { fail "no Zevrin Library window"; give_up; }
sleep 1.5
wid="$(libraryWindow)"
# The connect button's centre in the window's starting size (1000 x 720).
xdotool mousemove --window "$wid" 841 264 click 1
if wait_for 15 grep -q "^$origin/#connect=WXYZ-2345\$" "$links"; then
    ok "connect opened the confirmation link in the browser stand-in"
else
    fail "no confirmation link was opened (links: $(cat "$links"))"
fi
sleep 1
shot 1-library-pairing
# The user confirms in the browser.
setFixture confirmed
if wait_for 30 hasThreeFiles; then
    ok "three creation files, the index and the active account arrived in $library"
else
    fail "the creations did not arrive ($(creationFiles) files)"
fi
wait_for 10 credentialStored && ok "the connection is kept in gnome-keyring" || fail "no credential in the keyring"
python3 - "$library" "$account" <<'PY' && ok "the index lists the effect, the generative and the studio creation, each file valid" \
    || fail "the delivered library is not what the service holds"
import hashlib, json, os, sys
root, account = sys.argv[1], sys.argv[2]
assert json.load(open(os.path.join(root, "active.json")))["accountId"] == account
index = json.load(open(os.path.join(root, account, "index.json")))
found = {}
for entry in index["creations"]:
    folder = os.path.join(root, account, entry["id"])
    files = [f for f in os.listdir(folder) if f.endswith(".zevrin.licensed")]
    assert len(files) == 1, files
    delivered = json.load(open(os.path.join(folder, files[0]), encoding="utf-8"))
    assert delivered["format"] == "zevrin-licensed-v1"
    assert hashlib.sha256(delivered["document"].encode()).hexdigest() == entry["checksum"]
    found[entry["name"]] = (entry["kind"], json.loads(delivered["document"])["engine"])
expected = {"Afterglow": ("effect", "zevrin-modular-v1"), "Tidal Ensemble": ("instrument", "zevrin-generative-v1"),
            "Spool Garden": ("instrument", "zevrin-studio-v1")}
if found != expected:
    print(found, file=sys.stderr)
    sys.exit(1)
PY
sleep 1
shot 1-library-delivered
# The collection list (window coordinates 32,455 to 960,640) now shows rows instead of the
# waiting note.
eval "$(xdotool getwindowgeometry --shell "$wid" | grep -E '^(X|Y)=')"
share="$(differing 1-library-pairing 1-library-delivered "$((X + 32))" "$((Y + 455))" 928 185)"
above "$share" 0.03 && ok "the library window lists the delivered creations (${share} of the list changed)" \
    || fail "the library window's list did not change ($share)"
quit_program "$app" "Zevrin Library" && ok "Zevrin Library quit cleanly" || fail "$quit_error"
hasThreeFiles || give_up

#================================================================================================
step "2. The players list the creations, load one each and render through JACK"

# prepare_player "NAME": JACK settings, with the input unmuted as a user does after plugging in a
# source (the wrapper mutes an effect's input by default against feedback; the instrument has none).
prepare_player()
{
    write_jack_settings "$1"
    sed -i 's|</PROPERTIES>|  <VALUE name="shouldMuteInput" val="0"/>\n</PROPERTIES>|' "$HOME/.config/$1.settings"
}

# launch "NAME" PROGRAM: starts the program and sets `program`, `window` and the editor's origin on
# the screen, `ex` `ey` (the editor fills the window below the wrapper's own title bar).
launch()
{
    "$2" >>"$keep/$(echo "$1" | tr ' ' '-').log" 2>&1 &
    program=$!
    pids+=($program)
    window=""
    for _ in $(seq 100); do
        window="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1)"
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || return 1
    wait_for 10 hasPort "$1:out_1" || return 1
    sleep 2
    locate_editor
}
locate_editor()
{
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # The title bar is what the native face (470 high) leaves of the window at the start.
    [ -n "${titleBar:-}" ] || titleBar=$((HEIGHT - 470))
    ex=$((X + (WIDTH - 900) / 2))
    ey=$((Y + titleBar))
}

# The "My creations" menu's centre on the native and on the page face, in editor coordinates.
nativeMenu=(200 142)
pageMenu=(194 29)

# popupGeometry: "X Y HEIGHT" of the open popup menu (a top-level window named "menu" that lives
# while the menu is open); nothing while none is open.
popupGeometry()
{
    xwininfo -root -children 2>/dev/null | awk '/^ +0x[0-9a-f]+ "menu"/ {
        for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split($i, g, /[x+]/); print g[3], g[4], g[2] } }' | tail -1
}
popupHeight() { popupGeometry | awk '{ print $3 }'; }
popupOpen() { [ -n "$(popupGeometry)" ]; }

# openMenu MENU-X MENU-Y: clicks "My creations" (editor coordinates) and waits for its popup.
openMenu()
{
    xdotool mousemove $((ex + $1)) $((ey + $2)) click 1
    wait_for 5 popupOpen
    sleep 0.3
}

# closeMenu: Escape, or a click on an empty part of the native face when the keys go elsewhere.
closeMenu()
{
    xdotool key Escape
    sleep 0.4
    if popupOpen; then xdotool mousemove $((ex + 600)) $((ey + 100)) click 1; sleep 0.4; fi
}

# choose COUNT MENU-X MENU-Y: opens "My creations" and clicks its COUNT-th creation: below the
# heading (37 px), one 32 px row each. The mouse, not the keyboard: the page's web view may hold the
# keyboard focus.
choose()
{
    local px py height
    openMenu "$2" "$3" || { fail "the My creations menu did not open"; return; }
    read -r px py height < <(popupGeometry)
    xdotool mousemove $((px + 100)) $((py + 37 + 32 * ($1 - 1) + 16)) click 1
    # A busy program takes the click, and closes the menu, late: nothing on the face is final before.
    wait_for 20 popupClosed || fail "the My creations menu stayed open after choosing"
    sleep 1.5
}
popupClosed() { ! popupOpen; }

# typeInto X Y TEXT: clicks a knob's number box at editor coordinates and types a value.
typeInto()
{
    xdotool mousemove $((ex + $1)) $((ey + $2)) click 1
    sleep 0.4
    xdotool key ctrl+a
    xdotool type --delay 60 "$3"
    xdotool key Return
    sleep 1
}
# Number boxes of the five knobs (x y each), in editor coordinates.
knobBox=(105 330 279 330 453 330 627 330 801 330)
# Screen regions (X Y W H): the knob row, and the whole native face below the title bar.
knobRow() { echo "$((ex + 20)) $((ey + 180)) 860 170"; }
knobArea() { echo "$((ex + knobBox[$1 * 2] - 80)) $((ey + 200)) 160 145"; }
wholeFace() { echo "$((ex + 10)) $((ey + 50)) 880 360"; }

#--- the effect player ---
fx="Zevrin Fendral FX"
titleBar=""
prepare_player "$fx"
launch "$fx" "$fx_program" || { fail "$fx: no window or JACK ports"; give_up; }
fxProgram=$program fxWindow=$window fxTitleBar=$titleBar
shot 2-fx-welcome
jack_metro --name tone --bpm 60 --frequency 440 --amplitude 0.5 --duration 850 >/dev/null 2>&1 &
pids+=($!)
wait_for 10 hasPort tone:60_bpm || fail "the tone source did not start"
connect_tone() { jack_connect tone:60_bpm "$fx:in_1" && jack_connect tone:60_bpm "$fx:in_2"; }
connect_tone || fail "could not connect the tone to $fx"
record 2-fx-before-choosing 2 tone:60_bpm "$fx:out_1" "$fx:out_2"
checkAudio "$keep/2-fx-before-choosing.wav" same:1:2 same:1:3 \
    || fail "$fx does not pass the tone through before a creation is chosen"

openMenu "${nativeMenu[@]}"
shot 2-fx-menu
fxMenu="$(popupHeight)"
closeMenu
choose 1 "${nativeMenu[@]}"
shot 2-fx-chosen
share="$(differing 2-fx-welcome 2-fx-chosen $(knobRow))"
above "$share" 0.2 && ok "$fx shows the chosen creation's knobs (${share} of the knob row changed)" \
    || fail "$fx: the face did not change after choosing ($share)"
record 2-fx-chosen 3 tone:60_bpm "$fx:out_1" "$fx:out_2"
checkAudio "$keep/2-fx-chosen.wav" heard:2 heard:3 differs:1:2 differs:1:3 \
    || fail "$fx does not process the tone with the chosen effect"

# Changes while playing: "Follow song tempo" on (a runtime change) and the fourth macro knob to 0.8
# (a host parameter).
xdotool mousemove $((ex + 40)) $((ey + 96)) click 1
sleep 0.8
typeInto "${knobBox[6]}" "${knobBox[7]}" 0.8
shot 2-fx-changed
share="$(differing 2-fx-chosen 2-fx-changed $(knobArea 3))"
above "$share" 0.002 && ok "$fx: the macro knob moved (${share} of its area changed)" \
    || fail "$fx: typing into the macro knob changed nothing ($share)"
share="$(differing 2-fx-chosen 2-fx-changed "$((ex + 26))" "$((ey + 84))" 24 24)"
above "$share" 0.02 && ok "$fx: Follow song tempo is ticked (${share} of its box changed)" \
    || fail "$fx: the tempo toggle did not change ($share)"

#--- the instrument player ---
pl="Zevrin Fendral Player"
titleBar=""
prepare_player "$pl"
launch "$pl" "$player_program" || { fail "$pl: no window or JACK ports"; give_up; }
plProgram=$program plWindow=$window plTitleBar=$titleBar
shot 2-player-welcome
record 2-player-before-choosing 2 "$pl:out_1" "$pl:out_2"
if checkAudio "$keep/2-player-before-choosing.wav" heard:1 >/dev/null || checkAudio "$keep/2-player-before-choosing.wav" heard:2 >/dev/null; then
    fail "$pl sounds before a creation is chosen"
else
    ok "$pl is silent before a creation is chosen"
fi
openMenu "${nativeMenu[@]}"
shot 2-player-menu
playerMenu="$(popupHeight)"
closeMenu
# The effect player lists one creation, the instrument player two: one item's height apart.
if [ -n "$fxMenu" ] && [ -n "$playerMenu" ] && [ "$playerMenu" -gt "$fxMenu" ] && [ $((playerMenu - fxMenu)) -le 40 ]; then
    ok "My creations: one item in the effect player's menu, two in the instrument player's ($fxMenu / $playerMenu px)"
else
    fail "My creations menus: effect player ${fxMenu:-none} px, instrument player ${playerMenu:-none} px"
fi

# The studio creation (second in the menu) is shown on the faceplate page.
choose 2 "${nativeMenu[@]}"
# The page (a WebKit process of its own) takes a few seconds to start: the native face stays until
# the web view is made, which is blank until the page has drawn. The page's faceplate is light and
# textured, where the native face (and any menu over it) is dark and the blank view a flat white.
pageLook() { convert "$keep/2-player-studio.png" -crop "800x250+$((ex + 40))+$((ey + 90))" -colorspace gray -format '%[fx:mean] %[fx:standard_deviation]' info:; }
pageDrawn() { pageLook | awk '{ exit !($2 !~ /nan/ && $1 > 0.3 && $2 > 0.04) }'; }
pageShown() { popupClosed && shot 2-player-studio && popupClosed && pageDrawn; }
wait_for 40 pageShown && ok "$pl shows the studio creation on the faceplate page (brightness and spread $(pageLook))" \
    || fail "$pl: the faceplate page did not show (brightness and spread $(pageLook))"
record 2-player-studio 4 "$pl:out_1" "$pl:out_2"
checkAudio "$keep/2-player-studio.wav" heard:1 heard:2 || { fail "$pl: the studio creation is not heard"; portReport "$pl"; }

# The generative creation (first in the menu): the native face with the generator's knobs, which
# differ from both the welcome face and the page.
choose 1 "${pageMenu[@]}"
nativeBack()
{
    shot 2-player-chosen || return 1
    above "$(differing 2-player-welcome 2-player-chosen $(knobRow))" 0.2 \
        && above "$(differing 2-player-studio 2-player-chosen $(knobRow))" 0.2
}
wait_for 20 nativeBack && ok "$pl shows the generative creation's knobs ($(differing 2-player-welcome 2-player-chosen $(knobRow)) of the knob row changed)" \
    || fail "$pl: the native face did not come back for the generative creation ($(differing 2-player-welcome 2-player-chosen $(knobRow)) from the welcome face, $(differing 2-player-studio 2-player-chosen $(knobRow)) from the page)"
record 2-player-chosen 4 "$pl:out_1" "$pl:out_2"
checkAudio "$keep/2-player-chosen.wav" heard:1 heard:2 || { fail "$pl: the generative creation is not heard"; portReport "$pl"; }

# A runtime change: the generator's density typed into its number box. Typed after the faceplate
# page has been shown, so the keys must reach the native face again once the page is hidden.
typeInto "${knobBox[0]}" "${knobBox[1]}" 0.9
shot 2-player-changed
share="$(differing 2-player-chosen 2-player-changed $(knobArea 0))"
above "$share" 0.002 && ok "$pl: the density knob moved (${share} of its area changed)" \
    || fail "$pl: typing into the density knob changed nothing ($share)"

# A second effect delivered while the players run: the library manager starts again with the
# connection kept in the keyring and synchronises; the running effect player's menu follows.
setFixture confirmed ,delay
"$library_program" >>"$keep/library.log" 2>&1 &
app=$!
pids+=($app)
if wait_for 30 hasFourFiles; then ok "Zevrin Library delivered a new effect from the kept connection"; else fail "no new effect arrived"; fi
quit_program "$app" "Zevrin Library" || fail "$quit_error"
sleep 1.5
xdotool windowraise "$fxWindow"
sleep 0.5
program=$fxProgram window=$fxWindow titleBar=$fxTitleBar
locate_editor
openMenu "${nativeMenu[@]}"
shot 2-fx-menu-grown
grownMenu="$(popupHeight)"
closeMenu
if [ -n "$grownMenu" ] && [ "$grownMenu" = "$playerMenu" ]; then
    ok "the running $fx lists the new effect too ($grownMenu px, as two items)"
else
    fail "the running $fx's menu did not grow (${fxMenu:-none} px before, ${grownMenu:-none} px now)"
fi

#================================================================================================
step "3. Quitting and starting again restores the creation and its runtime changes"

# expectState "NAME" OUT CONDITION [EARLIER]: the state saved in the program's settings file (kept
# as OUT) meets a Python condition over `name` (the creation's), `state` (attributes as texts),
# `changes` (the runtime changes) and `parameters`, and, given an EARLIER saved state, holds the same
# creation, runtime changes, parameters and selection; prints what it holds otherwise.
expectState()
{
    savedState "$1" >"$2" || return 1
    python3 - "$2" "$3" "${4:-}" <<'PY'
import json, sys
state = json.load(open(sys.argv[1]))
changes = json.loads(state.get("runtimeChanges") or "{}")
parameters = state["parameters"]
name = json.loads(state.get("creation") or "{}").get("name")
same = True
if sys.argv[3]:
    earlier = json.load(open(sys.argv[3]))
    keys = ("creation", "runtimeChanges", "parameters", "hasSelection", "generatorRunning")
    same = all(state.get(k) == earlier.get(k) for k in keys)
if not (same and eval(sys.argv[2])):
    print("  saved: creation %r, selected %s, runtime changes %s, macros %s%s"
          % (name, state.get("hasSelection"), changes,
             [round(parameters.get("macro.%d" % i, -1), 3) for i in range(1, 5)],
             "" if same else ", not the same as before"))
    sys.exit(1)
PY
}

# restores "NAME" PROGRAM STEM CONDITION WHAT: quits the running program, checks the saved state,
# starts the program again, compares its face with the one before quitting, lets the caller check
# the sound (`heard_again STEM`), then quits and checks that what it saves now is the same again.
restores()
{
    local name="$1" exe="$2" stem="$3" condition="$4" what="$5" share
    quit_program "$program" "$name" && ok "$name quit cleanly" || fail "$quit_error"
    cp "$HOME/.config/$name.settings" "$keep/3-$stem-first-quit.settings" 2>/dev/null
    expectState "$name" "$keep/3-$stem-first-quit.json" "$condition" && ok "$name saved $what in its settings file" \
        || fail "$name: the settings file does not hold $what"

    launch "$name" "$exe" || { fail "$name: no window or JACK ports after the restart"; return; }
    sleep 1
    shot "3-$stem-restored"
    share="$(differing "2-$stem-changed" "3-$stem-restored" $(wholeFace))"
    awk "BEGIN { exit !($share < 0.01) }" && ok "$name shows the same face as before quitting (${share} differs)" \
        || fail "$name: the restored face differs from the one before quitting ($share)"
    heard_again "$stem"

    quit_program "$program" "$name" && ok "$name quit cleanly again" || fail "$quit_error"
    cp "$HOME/.config/$name.settings" "$keep/3-$stem-second-quit.settings" 2>/dev/null
    expectState "$name" "$keep/3-$stem-second-quit.json" "$condition" "$keep/3-$stem-first-quit.json" \
        && ok "$name restored $what into the processor (saved again unchanged)" \
        || fail "$name: the restored state was not kept"
}

heard_again()
{
    if [ "$1" = fx ]; then
        connect_tone || fail "could not connect the tone again"
        record 3-fx-restored 3 tone:60_bpm "$fx:out_1" "$fx:out_2"
        checkAudio "$keep/3-fx-restored.wav" differs:1:2 differs:1:3 || fail "$fx: the restored effect is not heard"
    else
        record 3-player-restored 4 "$pl:out_1" "$pl:out_2"
        checkAudio "$keep/3-player-restored.wav" heard:1 heard:2 || fail "$pl: the restored creation is not heard"
    fi
}

program=$fxProgram window=$fxWindow titleBar=$fxTitleBar
restores "$fx" "$fx_program" fx \
    'name == "Afterglow" and state["hasSelection"] == "1" and changes == {"p:tempoSync": 1} and abs(parameters["macro.4"] - 0.8) < 1e-6' \
    "Afterglow with Follow song tempo on and the fourth macro at 0.8"

program=$plProgram window=$plWindow titleBar=$plTitleBar
restores "$pl" "$player_program" player \
    'name == "Tidal Ensemble" and state["hasSelection"] == "1" and list(changes) == ["g0"] and abs(changes["g0"] - 0.9) < 1e-6' \
    "Tidal Ensemble with its density typed as 0.9"

end_step
echo "end-to-end runs took $(( $(date +%s) - started_at )) s; screenshots, recordings and logs in $keep"
if [ "$failures" -eq 0 ]; then echo "end-to-end runs: all passed"; exit 0; fi
echo "end-to-end runs: $failures failed"
exit 1

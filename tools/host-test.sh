#!/usr/bin/env bash
# The players as plug-ins: the bundles checked as Linux hosts read them and rendered in Ardour
# (headless, dummy back end; tests/hosts/host_tests.py), then the standalone instrument playing
# tempo-synced generative and studio creations through a JACK dummy server, where the wrapper's
# play head reports no transport. Everything runs under a private HOME and stops here.
# Usage: tools/host-test.sh [build folder]
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"

status=0
python3 "$here/tests/hosts/host_tests.py" "$build" || status=1

pids=()
# shellcheck source=tools/lib/desktop-session.sh
source "$here/tools/lib/desktop-session.sh"
private_home
fail() { echo "FAIL: $*"; status=1; }

start_display || { fail "no virtual display"; exit 1; }
start_jack "$tmp/jackd.log" || { fail "the JACK server did not start"; cat "$tmp/jackd.log"; exit 1; }

# The editors in an LV2 host.
shots="${HOST_TEST_SHOTS:-$here/tests/hosts/artefacts}"
mkdir -p "$shots"
# shellcheck source=tools/lib/jalv-faces.sh
source "$here/tools/lib/jalv-faces.sh"
jalv_face urn:zevrin:fendral-fx plain_delay fx-delay
jalv_face urn:zevrin:fendral-fx chain fx-chain
jalv_face urn:zevrin:fendral-player generative player-generative
jalv_face urn:zevrin:fendral-player studio player-studio-page
jalv_face urn:zevrin:fendral-player synth player-synth-page

player="Zevrin Fendral Player"
for creation in generative studio; do
    write_jack_settings "$player"
    state="$(python3 "$here/tools/lib/player-settings.py" "$creation" sync=1)" || { fail "no state for $creation"; continue; }
    # The saved processor state, as the wrapper keeps it beside the audio settings.
    sed -i "s|</PROPERTIES>|  <VALUE name=\"filterState\" val=\"$state\"/>\n</PROPERTIES>|" "$HOME/.config/$player.settings"
    "$build/player/$player" >"$tmp/$creation.log" 2>&1 &
    pid=$!
    if ! wait_for 20 sh -c "jack_lsp 2>/dev/null | grep -q '^$player:out_2'"; then
        fail "$creation: the player's JACK ports did not appear"; kill "$pid"; wait "$pid" 2>/dev/null; continue
    fi
    timeout 30 jack_capture --daemon --recording-time 3 --channels 2 --port "$player:out_1" --port "$player:out_2" \
        "$tmp/$creation.wav" >/dev/null 2>&1 || fail "$creation: recording failed"
    if python3 "$here/tools/lib/audio-check.py" "$tmp/$creation.wav" heard:1 heard:2 >"$tmp/check.txt"; then
        echo "ok: the standalone plays a tempo-synced $creation creation"
    else
        fail "$creation: the standalone is silent with tempo sync on"; cat "$tmp/check.txt"
    fi
    quit_program "$pid" "$player" || fail "$quit_error"
done

# Installed for one user, the hosts find the plug-ins where they look; removed, nothing is left.
installed="$tmp/installed-home"
mkdir -p "$installed"
if HOME="$installed" XDG_DATA_HOME="$installed/.local/share" ZEVRIN_BUILD_DIR="$build" "$here/tools/install.sh" >/dev/null; then
    found="$(HOME="$installed" LV2_PATH="$installed/.lv2" lv2ls 2>/dev/null | grep -c '^urn:zevrin:')"
    scanned="$(HOME="$installed" LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -v \
                "$installed/.vst3/"*.vst3 2>&1 | grep -c 'Found Plugin: Zevrin')"
    [ -x "$installed/.local/bin/Zevrin Library" ] && [ "$found" -eq 2 ] && [ "$scanned" -eq 2 ] \
        && echo "ok: installed per user (2 LV2, 2 VST3 plug-ins found, the library where the players look)" \
        || fail "the per-user install is incomplete (LV2 $found, VST3 $scanned)"
    HOME="$installed" XDG_DATA_HOME="$installed/.local/share" "$here/tools/install.sh" --uninstall >/dev/null \
        || fail "uninstall failed"
    left="$(find "$installed" -mindepth 1 ! -type d ! -path "$installed/.cache/*" | head -5)"
    [ -z "$left" ] && echo "ok: uninstall leaves nothing behind" || fail "uninstall left: $left"
else
    fail "install.sh failed"
fi

[ "$status" -eq 0 ] && echo "host tests passed" || echo "host tests FAILED"
exit "$status"

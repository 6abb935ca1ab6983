#!/usr/bin/env bash
# Starts each program in a virtual display with a JACK server on the dummy driver, checks that
# its window shows something (a screenshot that is not blank), that a player's JACK client renders,
# and that the program quits cleanly. Everything started here is stopped here.
set -uo pipefail
build="${1:?build folder}"
here="$(cd "$(dirname "$0")/.." && pwd)"

pids=()
# shellcheck source=tools/lib/desktop-session.sh
source "$here/tools/lib/desktop-session.sh"
private_home

start_display || { echo "FAIL: no virtual display"; exit 1; }
start_jack "$tmp/jackd.log" || { echo "FAIL: the JACK server did not start"; cat "$tmp/jackd.log"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check_program "window title" "executable" [jack]
check_program()
{
    local title="$1" exe="$2" wantsJack="${3:-}"
    local shot="$tmp/$(echo "$title" | tr ' ' '-').png"

    if [ ! -x "$exe" ]; then fail "$title: $exe was not built"; return; fi

    "$exe" >"$tmp/program.log" 2>&1 &
    local pid=$!

    local shown=""
    for _ in $(seq 100); do
        if xwininfo -root -tree 2>/dev/null | grep -q "\"$title\""; then shown=yes; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    [ -n "$shown" ] || { fail "$title: no window appeared"; cat "$tmp/program.log"; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; return; }
    sleep 2

    import -window root "$shot" 2>/dev/null || fail "$title: screenshot failed"
    local spread
    spread="$(convert "$shot" -format '%[fx:standard_deviation]' info: 2>/dev/null || echo 0)"
    if awk "BEGIN { exit !($spread > 0.02) }"; then
        echo "ok: $title shows its window (pixel spread $spread)"
    else
        fail "$title: the window looks blank (pixel spread $spread)"
    fi

    if [ -n "$wantsJack" ]; then
        if jack_lsp 2>/dev/null | grep -q "^$title:"; then
            echo "ok: $title runs as a JACK client"
        else
            fail "$title: no JACK ports"; jack_lsp 2>&1 | head
        fi
    fi

    kill -TERM "$pid" 2>/dev/null
    local code=0
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    if kill -0 "$pid" 2>/dev/null; then
        fail "$title: did not quit"; kill -KILL "$pid"; wait "$pid" 2>/dev/null
    else
        wait "$pid"; code=$?
        if [ "$code" -eq 0 ]; then echo "ok: $title quit cleanly"; else fail "$title: exit code $code"; cat "$tmp/program.log"; fi
    fi
    [ -n "${ZEVRIN_KEEP_SCREENSHOTS:-}" ] && cp "$shot" "$ZEVRIN_KEEP_SCREENSHOTS/" 2>/dev/null
}

# The standalone wrapper opens the device named in its settings (write_jack_settings).
write_jack_settings "Zevrin Fendral FX"
check_program "Zevrin Fendral FX" "$build/player/Zevrin Fendral FX" jack

if [ -x "$build/player/Zevrin Fendral Player" ]; then
    write_jack_settings "Zevrin Fendral Player"
    check_program "Zevrin Fendral Player" "$build/player/Zevrin Fendral Player" jack
fi
if [ -x "$build/library/Zevrin Library" ]; then
    check_program "Zevrin Library" "$build/library/Zevrin Library"
fi

if [ "$failures" -eq 0 ]; then echo "program tests: all passed"; exit 0; fi
echo "program tests: $failures failed"
exit 1

#!/usr/bin/env bash
# The faceplate bridge's browser and window tests. Usage: tools/bridge-test.sh [build dir]
#  1. browser: the bridge host (real processor, page server, listeners, no window) serves the test
#     page; headless Chromium drives it through playwright-core (tests/bridge/bridge.test.mjs).
#  2. window: the real instrument editor in a virtual display shows the test page in its WebKit2GTK
#     view for a studio creation, hides it for a modular one and loads it afresh when shown again;
#     screenshots go to tests/bridge/artefacts/ (not kept in the repository).
#  3. page view cycles: the same editor shows and hides the real page 20 times; afterwards the
#     process holds no more threads, child processes or sockets than before, and every page view
#     process has ended. It also prints the CPU taken at rest with the page shown (a figure).
#  4. quitting: the editor is ended by SIGTERM and by SIGKILL while its page is shown; no page view
#     process may outlive it.
# Needs the targets zevrin_bridge_host and zevrin_bridge_editor_window. Exits non-zero on failure.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-${ZEVRIN_BUILD_DIR:-$here/build}}" && pwd)"
tests="$here/tests/bridge"
artefacts="$tests/artefacts"
bridge_host="$build/tests/zevrin_bridge_host"
editor_window="$build/tests/zevrin_bridge_editor_window"

for program in "$bridge_host" "$editor_window"; do
    if [ ! -x "$program" ]; then
        echo "bridge-test: $program is missing; build it first" >&2
        exit 1
    fi
done
if [ ! -x /usr/bin/chromium ]; then
    echo "bridge-test: /usr/bin/chromium is missing (tools/install-deps.sh installs it)" >&2
    exit 1
fi

# The harness's locked packages; npm ci records the installed tree in node_modules/.package-lock.json.
cd "$tests"
marker=node_modules/.package-lock.json
if [ ! -f "$marker" ] || [ package-lock.json -nt "$marker" ] || [ package.json -nt "$marker" ]; then
    npm ci --no-audit --no-fund
fi
mkdir -p "$artefacts"

status=0

echo "== bridge: browser tests"
ZEVRIN_BRIDGE_HOST="$bridge_host" node --test bridge.test.mjs || status=1

echo "== bridge: editor window test"
window_test() {
    local log="$artefacts/editor-window.log"
    "$editor_window" --page "$tests/page/index.html" --hold 2 >"$log" 2>&1 &
    local pid=$!
    local result=0

    # Waits for a phase line, then photographs the whole virtual screen.
    shoot() {
        for _ in $(seq 1 300); do
            grep -q "^phase $1 " "$log" && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if ! grep -q "^phase $1 900x$2\$" "$log"; then
            echo "editor window: phase $1 at 900x$2 not reached" >&2
            return 1
        fi
        sleep 0.5
        import -window root "$artefacts/editor-$1.png"
    }

    shoot shown 605 || result=1
    shoot hidden 470 || result=1
    shoot reshown 605 || result=1
    wait "$pid" || result=1
    cat "$log"
    return "$result"
}
if [ -n "${DISPLAY:-}" ]; then
    window_test || status=1
else
    export artefacts editor_window tests
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c "$(declare -f window_test); window_test" || status=1
fi

echo "== bridge: page view shown and hidden 20 times"
cycles_test() {
    "$editor_window" --page embedded --cycles 20
}
if [ -n "${DISPLAY:-}" ]; then
    cycles_test || status=1
else
    export editor_window
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c "$(declare -f cycles_test); cycles_test" || status=1
fi

echo "== bridge: the editor ends while its page is shown"
quit_test() {
    # children_of PID: the processes whose parent is PID (from /proc, without procps).
    children_of() {
        local stat
        for stat in /proc/[0-9]*/stat; do
            awk -v parent="$1" '{ sub(/.*\) /, ""); if ($2 == parent) { split(FILENAME, p, "/"); print p[3] } }' "$stat" 2>/dev/null
        done
    }
    local signal result=0
    for signal in TERM KILL; do
        local log pid page left
        log="$(mktemp)"
        "$editor_window" --page embedded --hold 60 >"$log" 2>&1 &
        pid=$!
        for _ in $(seq 300); do grep -q "^phase shown" "$log" && break; sleep 0.1; done
        # The page view program and WebKit's processes under it.
        page="$(children_of "$pid")"
        page="$page $(for p in $page; do children_of "$p"; done)"
        kill -"$signal" "$pid"
        wait "$pid" 2>/dev/null
        for _ in $(seq 50); do
            left=""
            for p in $page; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
            [ -z "$left" ] && break
            sleep 0.1
        done
        if [ -z "${page// /}" ]; then
            echo "FAIL: no page processes under the editor"; result=1
        elif [ -n "$left" ]; then
            echo "FAIL: page processes outlived SIG$signal:$left"; result=1
            kill -KILL $left 2>/dev/null
        else
            echo "ok: SIG$signal to the editor ended its $(echo $page | wc -w) page processes"
        fi
        rm -f "$log"
    done
    return "$result"
}
if [ -n "${DISPLAY:-}" ]; then
    quit_test || status=1
else
    export editor_window
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c "$(declare -f quit_test); quit_test" || status=1
fi

if [ "$status" -eq 0 ]; then echo "bridge tests passed"; else echo "bridge tests FAILED"; fi
exit "$status"

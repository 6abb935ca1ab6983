# Sourced by tools/host-test.sh: each player's faces in jalv.gtk3 (the LV2 host with the plug-in's
# own editor) under the stage's virtual display and JACK server. Screenshots go to $shots.
# jalv_face URI CREATION NAME: starts jalv with a state that loads the creation, waits for the
# editor, takes a screenshot, checks that it is not blank and that jalv quits on SIGTERM without
# leaving a process of its own or a page view program behind.
jalv_face()
{
    local uri="$1" creation="$2" name="$3" state="$tmp/state-$3" shot="$shots/jalv-$3.png" pid spread
    python3 "$here/tools/lib/lv2-state.py" "$state" "$uri" "$creation" || { fail "$name: no state"; return; }
    LV2_PATH="$build/plugins/lv2" jalv.gtk3 -l "$state" "$uri" >"$tmp/jalv-$name.log" 2>&1 &
    pid=$!
    if ! wait_for 20 sh -c "xwininfo -root -tree 2>/dev/null | grep -q '\"Zevrin Fendral'"; then
        fail "$name: jalv showed no editor"; tail -5 "$tmp/jalv-$name.log"; kill -KILL "$pid"; wait "$pid" 2>/dev/null; return
    fi
    sleep "${JALV_SETTLE:-4}"
    timeout 20 import -silent -window root "$shot" 2>/dev/null || fail "$name: screenshot failed"
    spread="$(convert "$shot" -crop 900x480+0+25 -format '%[fx:standard_deviation]' info: 2>/dev/null || echo 0)"
    if awk "BEGIN { exit !($spread > 0.05) }"; then
        echo "ok: jalv.gtk3 shows the $name face (pixel spread $spread, $shot)"
    else
        fail "$name: the editor in jalv looks blank (pixel spread $spread)"
    fi
    kill -TERM "$pid" 2>/dev/null
    wait_for 10 sh -c "! kill -0 $pid 2>/dev/null" || { fail "$name: jalv did not quit"; kill -KILL "$pid"; }
    wait "$pid" 2>/dev/null
    # Neither the host nor the page view program it started may outlive it (WebKit's own helpers,
    # orphaned, are the system's to reap).
    local left
    left="$( (pgrep -f -a "jalv.gtk3 -l $state"; pgrep -f -a "$build/plugins/lv2/.*/zevrin-page-view") || true)"
    [ -z "$left" ] || { fail "$name: processes left behind: $left"; pkill -KILL -f "jalv.gtk3 -l $state"; }
}

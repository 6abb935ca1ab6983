# Shell helpers for tests that run the real programs: a virtual display, a JACK server on the
# dummy driver, the standalone wrapper's settings, waiting, and a clean SIGTERM quit.
# Source it from bash; the caller owns `pids` (stopped by session_cleanup) and `fail`.
# Everything started here is added to `pids`.

# GTK programs under test must not start the accessibility bus: its daemons outlive the session.
export NO_AT_BRIDGE=1

# private_home: a temporary folder `tmp` holding the session's HOME, configuration and runtime
# folders (exported), removed with everything in `pids` when the caller's shell exits.
private_home()
{
    tmp="$(mktemp -d)"
    export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/run"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    trap 'session_cleanup; rm -rf "$tmp"' EXIT
}

# wait_for SECONDS command...: polls every 0.1 s until the command succeeds.
wait_for()
{
    local limit=$(($1 * 10)); shift
    for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
    return 1
}

# start_display: an Xvfb on a free display number (it picks one itself), exported as DISPLAY.
start_display()
{
    local fifo number
    fifo="$(mktemp -u)"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    pids+=($!)
    read -r -t 15 number <"$fifo"
    rm -f "$fifo"
    [ -n "$number" ] || return 1
    export DISPLAY=":$number"
    wait_for 10 xdpyinfo >/dev/null 2>&1
}

# start_jack LOG: a JACK server of our own (dummy driver, 48 kHz, 512-sample periods).
start_jack()
{
    export JACK_NO_AUDIO_RESERVATION=1 JACK_DEFAULT_SERVER="zevrin-${JACK_SERVER_TAG:-test}-$$"
    # A server that was killed leaves its entries in JACK's registry; with no server running they
    # are stale, and enough of them stop every new one ("Too many servers already active").
    if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdmp >/dev/null 2>&1; then
        rm -rf /dev/shm/jack-* /dev/shm/jack_* 2>/dev/null
    fi
    jackd --no-realtime -d dummy -r 48000 -p 512 >"$1" 2>&1 &
    pids+=($!)
    wait_for 10 jack_lsp >/dev/null 2>&1
}

# write_jack_settings "PROGRAM NAME": points the standalone wrapper at the JACK server, replacing
# any settings file (and so any saved processor state) the program had.
write_jack_settings()
{
    mkdir -p "$HOME/.config"
    cat >"$HOME/.config/$1.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="Auto-connect ON" audioInputDeviceName="Auto-connect ON"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>
  </VALUE>
</PROPERTIES>
XML
}

# quit_program PID LABEL: SIGTERM (the same road as the close button), then up to 10 s for a
# clean exit; returns non-zero (and kills it) when it hangs or exits with an error, saying why in
# `quit_error`. Call it in the shell that started the program (not in a subshell), or it cannot wait.
quit_program()
{
    local pid="$1" code
    quit_error=""
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
        quit_error="$2 did not quit within 10 s"
        return 1
    fi
    wait "$pid"; code=$?
    [ "$code" -eq 0 ] || { quit_error="$2 exited with code $code"; return 1; }
}

# session_cleanup: stops everything in `pids`, last started first.
session_cleanup()
{
    local i p alive
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null; done
    # A JACK client can hang while closing once its server has gone: what has not stopped after a
    # few seconds is stopped for good, so the caller never waits for ever.
    for _ in $(seq 50); do
        alive=0
        for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
        [ "$alive" -eq 0 ] && break
        sleep 0.1
    done
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
    wait 2>/dev/null
}

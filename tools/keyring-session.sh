#!/usr/bin/env bash
# Runs a command inside a private session bus with a freshly unlocked gnome-keyring, in a temporary
# HOME and runtime folder, so tests reach a real secret store without touching the user's own.
# Usage: tools/keyring-session.sh <command> [arguments...]
set -euo pipefail
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
# Without a display the keyring never waits for a password prompt.
unset DISPLAY
# GTK programs under test must not start the accessibility bus: its daemons outlive the session.
export NO_AT_BRIDGE=1
# The keyring runs in the foreground of this session and is stopped with it (a daemonised one
# outlives the session bus).
dbus-run-session -- sh -c '
    printf zevrin | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    for _ in $(seq 100); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
            string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
        sleep 0.1
    done
    status=0
    "$@" || status=$?
    kill "$keyring" 2>/dev/null
    wait "$keyring" 2>/dev/null
    exit "$status"' keyring-session "$@"

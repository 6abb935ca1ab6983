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
dbus-run-session -- sh -c 'printf zevrin | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' keyring-session "$@"

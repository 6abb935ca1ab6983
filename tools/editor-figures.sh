#!/usr/bin/env bash
# Benchmark: what an open player editor costs at rest, face by face, in the real programs. Each
# player starts in a virtual display with a JACK server on the dummy driver (in a temporary home
# folder with a library of one creation per face); each face is chosen from "My creations" with the
# mouse and shown for 10 s. Reported per face: CPU share of the program with all its child
# processes, RSS and PSS, processes and threads at rest; for the faceplate page also the time from
# the click on the creation to the page's first full frame (the screen is sampled and compared
# with the settled page), and what showed before it.
# Usage: tools/editor-figures.sh [build folder] [seconds per face] [fx] [player]   (default: both)
# A benchmark, not a test: it prints figures and fails only when a program cannot be driven.
# ZEVRIN_FIGURES_FRAMES=FOLDER keeps every screen sample of the page area (grey PGM pictures);
# ZEVRIN_FIGURES_LOGS=FOLDER keeps the programs' output (with their page view programs').
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-${ZEVRIN_BUILD_DIR:-$here/build}}" && pwd)"
seconds="${2:-10}"
shift 2 2>/dev/null || shift $#

pids=()
# shellcheck source=tools/lib/desktop-session.sh
source "$here/tools/lib/desktop-session.sh"
private_home

for tool in Xvfb xdotool xwininfo jackd jack_lsp python3; do
    command -v "$tool" >/dev/null || { echo "editor-figures: $tool is missing"; exit 1; }
done
start_display || { echo "editor-figures: no virtual display"; exit 1; }
JACK_SERVER_TAG=figures start_jack "$tmp/jackd.log" || { echo "editor-figures: the JACK server did not start"; exit 1; }

python3 "$here/tools/lib/editor_figures.py" "$build" "$seconds" "$@"

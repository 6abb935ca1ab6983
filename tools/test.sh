#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEVRIN_BUILD_DIR:-$here/build}"

"$here/tools/install-deps.sh"
"$here/tools/build.sh"

# GTK programs under test must not start the accessibility bus: its daemons would outlive the tests.
export NO_AT_BRIDGE=1

status=0
# C++ suites. GUI-free by design; the keyring suites start their own session bus.
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1

# The programs start in a virtual display, render through a JACK dummy server, and quit.
"$here/tools/program-test.sh" "$build" || status=1
# The effect player's editor in the running program: pick from "My creations", start the library.
"$here/tools/editor-program-test.sh" "$build" || status=1
# The library manager's window against the fake web service and a real keyring.
"$here/tools/library-test.sh" "$build" || status=1
# The faceplate page: unit tests, its build, and headless Chromium against a stub and the real bridge.
"$here/tools/page-test.sh" "$build" || status=1
# The page bridge: browser and window tests around a real processor.
"$here/tools/bridge-test.sh" "$build" || status=1
# The players as VST3 and LV2 plug-ins in Ardour (headless), and the standalone following no transport.
"$here/tools/host-test.sh" "$build" || status=1
# End to end: the library delivers to the players, which render through JACK and restore their state.
"$here/tools/e2e-test.sh" "$build" || status=1

if [ "$status" -eq 0 ]; then echo "all test stages passed"; else echo "some test stages FAILED"; fi
exit "$status"

#!/usr/bin/env bash
# Faceplate page: installs its locked npm packages when they are missing or older than the lock
# file, runs its unit tests and builds editor/page/dist/faceplate.html. Exits non-zero on failure.
# Usage: tools/page-test.sh [build dir]   (default $ZEVRIN_BUILD_DIR, else build/)
# Then, when Chromium is installed (CHROMIUM, default /usr/bin/chromium), it drives the built page in
# headless Chromium against a stub backend and leaves screenshots in editor/page/artefacts/;
# ZEVRIN_PAGE_E2E=0 skips that stage, ZEVRIN_PAGE_E2E=1 makes a missing Chromium an error.
# When that build dir holds the bridge host (tests/zevrin_bridge_host), the built page is also driven
# through the real bridge and processor.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-${ZEVRIN_BUILD_DIR:-$here/build}}")"
page="$here/editor/page"
cd "$page"

node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if ! command -v npm >/dev/null 2>&1 || [ "$node_major" -lt 20 ]; then
    echo "page-test: Node.js 20 or newer with npm is required (found: $(node --version 2>/dev/null || echo none))" >&2
    exit 1
fi

# npm ci records the installed tree in node_modules/.package-lock.json; a newer lock file or
# package.json means the tree is stale.
marker=node_modules/.package-lock.json
if [ ! -f "$marker" ] || [ package-lock.json -nt "$marker" ] || [ package.json -nt "$marker" ]; then
    npm ci --no-audit --no-fund
fi

npm test
npm run build

e2e="${ZEVRIN_PAGE_E2E:-auto}"
if [ "$e2e" != "0" ]; then
    if [ -x "${CHROMIUM:-/usr/bin/chromium}" ]; then
        npm run e2e
        if [ -x "$build/tests/zevrin_bridge_host" ]; then
            ZEVRIN_BRIDGE_HOST="$build/tests/zevrin_bridge_host" npm run e2e:bridge
        else
            echo "page-test: no bridge host in $build; the run against the real bridge is skipped"
        fi
    elif [ "$e2e" = "1" ]; then
        echo "page-test: Chromium not found at ${CHROMIUM:-/usr/bin/chromium}" >&2
        exit 1
    else
        echo "page-test: Chromium not installed; browser stage skipped"
    fi
fi

#!/usr/bin/env bash
# Faceplate page: installs its locked npm packages when they are missing or older than the lock
# file, runs its unit tests and builds editor/page/dist/faceplate.html. Exits non-zero on failure.
# With ZEVRIN_PAGE_E2E=1 it also drives the built page in headless Chromium against a stub backend.
set -euo pipefail
page="$(cd "$(dirname "$0")/../editor/page" && pwd)"
cd "$page"

if ! command -v npm >/dev/null 2>&1; then
    echo "page-test: npm (Node 20) is required" >&2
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

if [ "${ZEVRIN_PAGE_E2E:-0}" = "1" ]; then
    npm run e2e
fi

#!/usr/bin/env bash
# Configures and builds everything into build/ (or $ZEVRIN_BUILD_DIR) with Ninja and ccache.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEVRIN_BUILD_DIR:-$here/build}"
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=true
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
ninja -C "$build" -j"$(nproc)"

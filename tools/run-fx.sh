#!/usr/bin/env bash
# Installs what is missing, builds, and starts "Zevrin Fendral FX".
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/tools/install-deps.sh"
"$here/tools/build.sh"
exec "${ZEVRIN_BUILD_DIR:-$here/build}/player/Zevrin Fendral FX" "$@"

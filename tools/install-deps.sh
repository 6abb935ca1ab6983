#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the three programs.
# Idempotent: it asks apt only for packages that are not installed yet.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ca-certificates ccache git
  juce-modules-source juce-tools libjack-jackd2-dev
  libwebp-dev libsecret-1-dev libcpp-httplib-dev libhttp-parser-dev nlohmann-json3-dev libcurl4-gnutls-dev
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-19-dev
  xvfb xauth x11-utils xdotool imagemagick jackd2 jack-capture dbus gnome-keyring libsecret-tools
  python3
  ardour lilv-utils jalv
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The faceplate page's tools (vite 8, vitest 4) need Node.js 20 or newer with npm; its packages come
# from the npm registry when the page is first built. Debian 12's own nodejs is 18, too old for them,
# so nothing is installed here: without a Node.js 20 the players embed a stand-in page and the test
# command's page stage fails and says why.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ] || ! command -v npm >/dev/null 2>&1; then
  echo "install-deps: Node.js 20 or newer with npm was not found; the faceplate page cannot be built" >&2
fi

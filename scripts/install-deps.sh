#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, from Debian's packages
# and the npm registry. Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3
  libgtest-dev googletest libbenchmark-dev nlohmann-json3-dev
  libgcrypt20-dev libcurl4-openssl-dev libcpp-httplib-dev
  g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  wine wine64 msitools wixl osslsigncode openssl
  libwebkit2gtk-4.1-dev xvfb xauth x11-apps x11-utils imagemagick xdotool openbox
  chromium fonts-noto-ui-core fonts-wqy-microhei
  clang libclang-rt-14-dev
  iproute2 iputils-ping iperf3 wireguard-tools wireguard-go
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
fi

if [ -f tests/page/package.json ]; then
  bash tests/page/deps.sh
fi

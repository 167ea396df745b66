#!/usr/bin/env bash
# Builds the Windows program and packs it into the installer package
# build/windows/installer/TavrinVPN-<version>-x64.msi; the package's path is
# the last line printed.
#
#   scripts/package.sh
#   TAVRIN_SIGN_PKCS12=cert.p12 TAVRIN_SIGN_PASSWORD_FILE=pass.txt scripts/package.sh
#
# The two signing settings are the windows build's and stay set for later
# runs; `TAVRIN_SIGN_PKCS12= scripts/package.sh` goes back to unsigned.
set -euo pipefail
# Paths are the caller's, taken before moving to the source folder.
settings=()
for name in TAVRIN_SIGN_PKCS12 TAVRIN_SIGN_PASSWORD_FILE; do
  [ -n "${!name+set}" ] || continue
  value=${!name}
  if [ -n "$value" ]; then
    [ -f "$value" ] || { echo "$name: no file at $value" >&2; exit 1; }
    value=$(realpath "$value")
  fi
  settings+=("-D$name=$value")
done

cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake --preset windows "${settings[@]}" >/dev/null
cmake --build --preset windows -j"$(nproc)" --target msi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
package=$PWD/build/windows/installer/TavrinVPN-$version-x64.msi
[ -f "$package" ] || { echo "no package at $package" >&2; exit 1; }
echo "$package"

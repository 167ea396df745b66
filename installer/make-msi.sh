#!/usr/bin/env bash
# Packs a built tavrin.exe into the Windows installer package
# TavrinVPN-<version>-x64.msi and prints the package's path as its last line.
#
#   installer/make-msi.sh --exe tavrin.exe --icon tavrin.ico --version 1.2.3 \
#       --url https://example.org --out DIR [--pkcs12 FILE [--password-file FILE]]
#
# With --pkcs12 the program is signed before it is packed and the package
# after it is built (Authenticode, SHA-256); the password is read from a file
# so that it never shows on a command line. Without it both stay unsigned.
# Nothing is left in DIR but the finished package.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

die() { echo "make-msi: $*" >&2; exit 1; }

exe= icon= version= url= out= pkcs12= passfile=
while (($#)); do
  (($# >= 2)) || die "$1 needs a value"
  case $1 in
    --exe) exe=$2 ;;
    --icon) icon=$2 ;;
    --version) version=$2 ;;
    --url) url=$2 ;;
    --out) out=$2 ;;
    --pkcs12) pkcs12=$2 ;;
    --password-file) passfile=$2 ;;
    *) die "unknown option $1" ;;
  esac
  shift 2
done
[ -n "$exe" ] && [ -n "$icon" ] && [ -n "$version" ] && [ -n "$url" ] && [ -n "$out" ] ||
  die "--exe, --icon, --version, --url and --out are all needed"
[ -f "$exe" ] || die "no program at $exe"
[ -f "$icon" ] || die "no icon at $icon"
# Windows Installer compares major.minor.build, with at most 255, 255 and 65535.
[[ $version =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] &&
  ((BASH_REMATCH[1] <= 255 && BASH_REMATCH[2] <= 255 && BASH_REMATCH[3] <= 65535)) ||
  die "version \"$version\" is not major.minor.build (at most 255.255.65535)"
url_chars='[A-Za-z0-9._~:/?#@!&()*+,;=%-]'
[[ $url =~ ^https?://$url_chars+$ ]] || die "web address \"$url\" is not a plain http(s) URL"
[ -z "$passfile" ] || [ -n "$pkcs12" ] || die "--password-file without --pkcs12"
[ -z "$pkcs12" ] || [ -f "$pkcs12" ] || die "no certificate at $pkcs12"
[ -z "$passfile" ] || [ -f "$passfile" ] || die "no password file at $passfile"
for tool in wixl msibuild msiinfo; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -z "$pkcs12" ] || command -v osslsigncode >/dev/null || die "osslsigncode is missing (scripts/install-deps.sh installs it)"

mkdir -p "$out"
package=$(cd "$out" && pwd)/TavrinVPN-$version-x64.msi
rm -f "$package"  # a failed run leaves no earlier package to be taken for its own
stage=$(mktemp -d "$out/.msi.XXXXXX")
trap 'rm -rf "$stage"' EXIT

sign() {  # in out
  local pass=(-pass "")
  [ -z "$passfile" ] || pass=(-readpass "$passfile")
  osslsigncode sign -pkcs12 "$pkcs12" "${pass[@]}" -h sha256 -n "Tavrin VPN" -i "$url" \
    -in "$1" -out "$2" >"$stage/sign.log" 2>&1 || { cat "$stage/sign.log" >&2; die "signing $(basename "$1") failed"; }
}

# wixl takes its sources by names relative to where it runs.
if [ -n "$pkcs12" ]; then sign "$exe" "$stage/tavrin.exe"; else cp "$exe" "$stage/tavrin.exe"; fi
cp "$icon" "$stage/tavrin.ico"
(cd "$stage" && wixl -a x64 -o built.msi \
  -D Version="$version" -D ProgramExe=tavrin.exe -D ProgramIcon=tavrin.ico -D WebAddress="$url" \
  "$here/tavrin.wxs") 2>"$stage/wixl.log" || { cat "$stage/wixl.log" >&2; die "wixl failed"; }

# What wixl cannot write, added to its tables:
# - RemoveFile rows for the library the program itself puts beside
#   tavrin.exe (and the temporary copy an interrupted start may leave), so
#   that removal leaves no folder behind;
# - the major upgrade's search made to include the package's own version, so
#   that another build of the same version replaces the installed one rather
#   than installing beside it.
query() { msibuild "$stage/built.msi" -q "$1" 2>>"$stage/wixl.log" || { cat "$stage/wixl.log" >&2; die "msibuild: $1"; }; }
for f in wintun.dll wintun.dll.new; do
  query "INSERT INTO RemoveFile (FileKey, Component_, FileName, DirProperty, InstallMode) VALUES ('Remove_$f', 'Program', '$f', 'INSTALLDIR', 2)"
done
upgrade=$(msiinfo export "$stage/built.msi" Upgrade | tr -d '\r' | awk -F'\t' '$7 == "WIX_UPGRADE_DETECTED" { print $1 }')
[ -n "$upgrade" ] || die "wixl wrote no major-upgrade search"
query "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'"
# 513: migrate feature states, maximum version included.
query "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('$upgrade', '$version', 513, 'WIX_UPGRADE_DETECTED')"

if [ -n "$pkcs12" ]; then
  sign "$stage/built.msi" "$stage/signed.msi"
  mv "$stage/signed.msi" "$stage/built.msi"
else
  echo "unsigned: no code-signing certificate given (TAVRIN_SIGN_PKCS12)"
fi
mv -f "$stage/built.msi" "$package"
echo "$package"

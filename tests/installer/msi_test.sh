#!/usr/bin/env bash
# The Windows installer package: built by installer/make-msi.sh, installed,
# upgraded, refused as a downgrade and removed by Wine's msiexec in a Wine
# prefix of this test's own; its tables read with msiinfo for what Wine does
# not show; signed with a certificate made here and checked by osslsigncode.
#
#   msi_test.sh MAKE_MSI TAVRIN_EXE TAVRIN_ICO VERSION WEB_ADDRESS
#
# Where Wine's msiexec falls short of Windows, and what stands in for it:
# - It puts a per-machine package's Start-menu shortcut into the user's Start
#   menu (Windows: the common one). The shortcut is looked for in both; the
#   package's tables say per-machine (ALLUSERS=1) and ProgramMenuFolder.
# - It writes no DisplayIcon into the uninstall entry for ARPPRODUCTICON
#   (Windows does); the tables name the icon, and the icon file the
#   installer keeps for the shortcut is compared with the program's.
# - It does not log a launch condition's message under /qn; the refused
#   downgrade is seen in its exit code, its log and the tables' message.
# - It has no Restart Manager, so closing a running program before its files
#   are replaced or removed is not tried here.
# - It does not check signatures; osslsigncode does, below.
set -euo pipefail
make_msi=$1 exe=$2 ico=$3 version=$4 url=$5
# Fixed for ever: it is what makes every version of the package one product.
upgrade_code='{C62C0F40-ABFF-4014-BCB3-51395A644D2A}'

work=$(mktemp -d /tmp/tavrin-msi-test.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  local rc=$?
  set +e
  # Only this prefix's Wine server (and its processes) is ended.
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; fi
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() {  # description, then a command that must succeed
  local what=$1; shift
  "$@" || fail "$what"
}
same() { [ "$1" = "$2" ] || fail "$3: got \"$1\", want \"$2\""; }
step_start=$SECONDS
step() { echo "--- $* (at $((SECONDS - step_start)) s)"; }

# ---------------------------------------------------------------- building
step "building the packages"
# A lower version for the upgrade: the one before this, at its lowest field.
IFS=. read -r major minor build <<<"$version"
if ((build > 0)); then older=$major.$minor.$((build - 1))
elif ((minor > 0)); then older=$major.$((minor - 1)).0
else older=$((major - 1)).0.0; fi

# The older package carries a different program, so that the upgrade is seen
# to replace the file.
old_exe=$work/old/tavrin.exe
mkdir -p "$work/old"
{ cat "$exe"; echo "older build"; } >"$old_exe"

pack() {  # out-dir version exe [signing...]; sets $out (the output) and $pkg
  local dir=$1 ver=$2 program=$3; shift 3
  out=$("$make_msi" --exe "$program" --icon "$ico" --version "$ver" --url "$url" --out "$dir" "$@") ||
    { echo "$out"; echo "FAIL: make-msi.sh $ver"; exit 1; }
  pkg=$(tail -n 1 <<<"$out")
}
pack "$work/old" "$older" "$old_exe"; pkg_old=$pkg
pack "$work/cur" "$version" "$exe"; pkg_cur=$pkg
same "$pkg_cur" "$work/cur/TavrinVPN-$version-x64.msi" "the package's path, last line"
expect "an unsigned build says so in one line" grep -qx 'unsigned: .*' <<<"$out"
same "$(ls -A "$work/cur")" "TavrinVPN-$version-x64.msi" "what the packing leaves behind"
# Another build of the same version: a product code of its own.
pack "$work/again" "$version" "$exe"; pkg_again=$pkg

# ------------------------------------------------------------------ tables
step "reading the package's tables"
table() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }
prop() { table "$1" Property | awk -F'\t' -v k="$2" '$1 == k { print $2 }'; }

same "$(msiinfo suminfo "$pkg_cur" | sed -n 's/^Template: //p')" "x64;1033" "summary template (64-bit package)"
same "$(prop "$pkg_cur" ALLUSERS)" 1 "ALLUSERS (per-machine)"
same "$(prop "$pkg_cur" UpgradeCode)" "$upgrade_code" "UpgradeCode"
same "$(prop "$pkg_cur" ProductVersion)" "$version" "ProductVersion"
same "$(prop "$pkg_cur" ProductName)" "Tavrin VPN" "ProductName"
same "$(prop "$pkg_cur" Manufacturer)" "Tavrin" "Manufacturer (the entry's publisher)"
same "$(prop "$pkg_cur" ARPURLINFOABOUT)" "$url" "ARPURLINFOABOUT (the entry's web address)"
same "$(prop "$pkg_cur" ARPPRODUCTICON)" "tavrin.ico" "ARPPRODUCTICON (the entry's icon)"
same "$(table "$pkg_cur" Directory | awk -F'\t' '$1 == "INSTALLDIR" { print $2 "/" $3 }')" \
  "ProgramFiles64Folder/Tavrin" "install folder"
same "$(table "$pkg_cur" Component | awk -F'\t' 'int($4 / 256) % 2 == 0 { print $1 }')" "" \
  "components not marked 64-bit"
same "$(table "$pkg_cur" Shortcut | awk -F'\t' '{ print $2 "/" $3 "/" $5 "/" $9 }')" \
  "ProgramMenuFolder/Tavrin VPN/[INSTALLDIR]tavrin.exe/tavrin.ico" "Start-menu shortcut"
# The only launch condition is the downgrade's: nothing asks for WebView2.
same "$(table "$pkg_cur" LaunchCondition | cut -f1)" "NOT WIX_DOWNGRADE_DETECTED" "launch conditions"
expect "the downgrade's message" grep -q 'A newer version of Tavrin VPN is already installed' \
  <<<"$(table "$pkg_cur" LaunchCondition)"
same "$(table "$pkg_cur" RemoveFile | awk -F'\t' '$3 != "" { print $3 "@" $4 "@" $5 }' | sort | tr '\n' ' ')" \
  "wintun.dll.new@INSTALLDIR@2 wintun.dll@INSTALLDIR@2 " "files removed on uninstall"
# 513: upgrades every older build and other builds of this version.
same "$(table "$pkg_cur" Upgrade | awk -F'\t' '$7 == "WIX_UPGRADE_DETECTED" { print $1 " " $2 "-" $3 " " $5 }')" \
  "$upgrade_code -$version 513" "major-upgrade search"
same "$(table "$pkg_cur" Upgrade | awk -F'\t' '$7 == "WIX_DOWNGRADE_DETECTED" { print $2 " " $5 }')" \
  "$version 2" "downgrade search"
[ "$(prop "$pkg_cur" ProductCode)" != "$(prop "$pkg_again" ProductCode)" ] ||
  fail "two builds of one version share a product code"

# ------------------------------------------------------------------- Wine
step "making a Wine prefix"
wineboot -i >/dev/null 2>&1
wineserver -w
users=$WINEPREFIX/drive_c/users
me=$(find "$users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
pf=$WINEPREFIX/drive_c/Program\ Files/Tavrin
data=$me/AppData/Local/Tavrin
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
msiexec() {  # verb package; the exit code is Windows Installer's, cut to 8 bits by Wine
  local rc=0
  wine msiexec "$1" "$(winpath "$2")" /qn /l*v "$(winpath "$work/msiexec.log")" >/dev/null 2>&1 || rc=$?
  return $rc
}
# The package's entries under installed programs: code, version, publisher,
# web address, one line each.
entries() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk -F'    ' '
      /^HKEY_/ { n = split($0, k, "\\"); code = k[n] }
      $2 == "DisplayName" && $4 == "Tavrin VPN" { mine[code] = 1 }
      $2 == "DisplayVersion" { ver[code] = $4 }
      $2 == "Publisher" { pub[code] = $4 }
      $2 == "URLInfoAbout" { web[code] = $4 }
      END { for (c in mine) print c " " ver[c] " " pub[c] " " web[c] }'
}
shortcuts() { find "$WINEPREFIX/drive_c" -name 'Tavrin VPN.lnk'; }
# The texts in a shell link: paths are kept in the local code page, names
# and the icon's place in UTF-16.
lnk_strings() { python3 -c '
import re, sys
d = open(sys.argv[1], "rb").read()
for m in re.findall(rb"(?:[\x20-\x7e]\x00){3,}", d): print(m.decode("utf-16-le"))
for m in re.findall(rb"[\x20-\x7e]{3,}", d): print(m.decode("ascii"))' "$1"; }

installed() {  # package version program: what one installed package leaves
  local pkg=$1 ver=$2 program=$3 code
  code=$(prop "$pkg" ProductCode)
  expect "installed tavrin.exe is the package's program" cmp -s "$pf/tavrin.exe" "$program"
  same "$(ls -A "$pf")" "tavrin.exe" "the install folder's files"
  same "$(entries)" "$code $ver Tavrin $url" "entries under installed programs"
  local lnk
  lnk=$(shortcuts)
  same "$(wc -l <<<"$lnk")" 1 "one shortcut"
  case $lnk in */Start\ Menu/Programs/Tavrin\ VPN.lnk) ;; *) fail "shortcut not in a Start menu: $lnk" ;; esac
  local strings
  strings=$(lnk_strings "$lnk")
  expect "shortcut target" grep -qxF 'C:\Program Files\Tavrin\tavrin.exe' <<<"$strings"
  expect "shortcut icon" grep -qF "C:\\windows\\Installer\\$code\\tavrin.ico" <<<"$strings"
  expect "the shortcut's icon is the program's" cmp -s "$WINEPREFIX/drive_c/windows/Installer/$code/tavrin.ico" "$ico"
}

step "installing $older"
expect "install $older" msiexec /i "$pkg_old"
installed "$pkg_old" "$older" "$old_exe"

# The user's data, as the program leaves it.
mkdir -p "$data/WebView2"
echo '{"lang":"en"}' >"$data/state.json"
echo "log line" >"$data/tavrin.log"
echo "browser" >"$data/WebView2/data"
expected_data=$(cd "$data" && find . -type f -exec sha256sum {} + | sort)

step "upgrading to $version"
expect "upgrade to $version" msiexec /i "$pkg_cur"
installed "$pkg_cur" "$version" "$exe"

step "installing another build of $version"
expect "another build of $version" msiexec /i "$pkg_again"
installed "$pkg_again" "$version" "$exe"

step "refusing $older"
rc=0
msiexec /i "$pkg_old" || rc=$?
same "$rc" $((1603 % 256)) "downgrade's exit code (ERROR_INSTALL_FAILURE)"
expect "the newer version was found" grep -q 'WIX_DOWNGRADE_DETECTED = {' "$work/msiexec.log"
installed "$pkg_again" "$version" "$exe"

step "removing"
# What the program itself puts beside tavrin.exe.
cp "$exe" "$pf/wintun.dll"
cp "$exe" "$pf/wintun.dll.new"
expect "uninstall" msiexec /x "$pkg_again"
[ ! -e "$pf" ] || fail "the install folder stays: $(ls -A "$pf" | tr '\n' ' ')"
same "$(shortcuts)" "" "shortcuts left"
same "$(entries)" "" "entries left"
wine reg query 'HKLM\Software\Tavrin\Tavrin VPN' >/dev/null 2>&1 && fail "the shortcut's registry key stays"
same "$(cd "$data" && find . -type f -exec sha256sum {} + | sort)" "$expected_data" "the user's data folder"

# ---------------------------------------------------------------- signing
step "signing"
sign=$work/sign
mkdir -p "$sign"
makecert() {  # name: a self-signed code-signing certificate and key
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tavrin VPN test $1" \
    -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
    -keyout "$sign/$1.key" -out "$sign/$1.pem" 2>/dev/null
}
makecert signer
makecert stranger
echo 'test pass phrase' >"$sign/password"
openssl pkcs12 -export -in "$sign/signer.pem" -inkey "$sign/signer.key" -passout "file:$sign/password" \
  -out "$sign/signer.p12"
verify() { osslsigncode verify -CAfile "$2" -in "$1" >"$sign/verify.log" 2>&1; }

pack "$work/signed" "$version" "$exe" --pkcs12 "$sign/signer.p12" --password-file "$sign/password"
pkg_signed=$pkg
grep -q unsigned <<<"$out" && fail "a signed build says unsigned"
expect "the package verifies against its certificate" verify "$pkg_signed" "$sign/signer.pem"
msiextract -C "$sign/extracted" "$pkg_signed" >/dev/null
packed=$(find "$sign/extracted" -name tavrin.exe)
expect "the packed program verifies against its certificate" verify "$packed" "$sign/signer.pem"
osslsigncode verify -in "$exe" >/dev/null 2>&1 && fail "the build's own tavrin.exe was signed in place"

verify "$pkg_signed" "$sign/stranger.pem" && fail "the package verifies against another certificate"
cp "$packed" "$sign/changed.exe"
printf 'X' | dd of="$sign/changed.exe" bs=1 seek=4096 conv=notrunc status=none
verify "$sign/changed.exe" "$sign/signer.pem" && fail "a program changed after signing verifies"
cp "$pkg_signed" "$sign/changed.msi"
msibuild "$sign/changed.msi" -q "INSERT INTO Property (Property, Value) VALUES ('CHANGED', '1')"
verify "$sign/changed.msi" "$sign/signer.pem" && fail "a package changed after signing verifies"

# A wrong password fails the build and leaves no package.
echo 'wrong' >"$sign/wrong"
if "$make_msi" --exe "$exe" --icon "$ico" --version "$version" --url "$url" --out "$work/bad" \
  --pkcs12 "$sign/signer.p12" --password-file "$sign/wrong" >/dev/null 2>&1; then
  fail "signing with a wrong password succeeded"
fi
same "$(ls -A "$work/bad")" "" "what a failed packing leaves behind"

step "done"
((failures == 0)) || { echo "$failures failures"; exit 1; }
echo "all passed in $((SECONDS - step_start)) s"

#!/usr/bin/env bash
# Builds the release folder dist/korvalen-launcher-<version>/: kvlaunch.exe,
# kvinspect.exe and kvmedia.exe (32-bit Windows), the Linux kvinspect and
# kvmedia, the sample package, a packager's readme and SHA256SUMS. The version is the launcher's file version
# in resources/launcher_version.h.
#
# Signing (Authenticode, SHA-256, with osslsigncode) happens when a key is
# named by the environment; without one the folder is built unsigned.
#   KVL_SIGN_PKCS12           PKCS#12 file holding the certificate chain and key
#   KVL_SIGN_CERT, KVL_SIGN_KEY
#                             or a PEM certificate (chain) file and a PEM key file
#   KVL_SIGN_PASSWORD_FILE    optional: file whose first line is the password of
#                             the PKCS#12 file or of the key
#   KVL_SIGN_TIMESTAMP_URL    optional: RFC 3161 time-stamp server
#   KVL_SIGN_VERIFY_CAFILE    optional: CA bundle the signatures are verified
#                             against (default: the system's bundle)
# Passwords are only ever read from the file, never put on a command line.
#
# SOURCE_DATE_EPOCH, else the commit's time, sets the files' modification
# times, so that archiving the folder gives the same bytes every time.
# Build logs: build/release-logs/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
logs="$root/build/release-logs"

fail() {
  echo "release: $*" >&2
  exit 1
}

version="$(sed -n 's/^#define LAUNCHER_VERSION_TEXT "\([0-9.]*\)"$/\1/p' resources/launcher_version.h)"
[ -n "$version" ] || fail "no LAUNCHER_VERSION_TEXT in resources/launcher_version.h"
name="korvalen-launcher-$version"
out="$root/dist/$name"

if [ -z "${SOURCE_DATE_EPOCH:-}" ] &&
   [ "$(git -C "$root" rev-parse --show-toplevel 2> /dev/null)" = "$root" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)"
fi
[ -z "${SOURCE_DATE_EPOCH:-}" ] || export SOURCE_DATE_EPOCH

signing=""
if [ -n "${KVL_SIGN_PKCS12:-}" ]; then
  [ -z "${KVL_SIGN_CERT:-}${KVL_SIGN_KEY:-}" ] || fail "set KVL_SIGN_PKCS12 or KVL_SIGN_CERT and KVL_SIGN_KEY, not both"
  [ -r "$KVL_SIGN_PKCS12" ] || fail "KVL_SIGN_PKCS12: cannot read $KVL_SIGN_PKCS12"
  signing=(-pkcs12 "$KVL_SIGN_PKCS12")
elif [ -n "${KVL_SIGN_CERT:-}${KVL_SIGN_KEY:-}" ]; then
  [ -r "${KVL_SIGN_CERT:-}" ] || fail "KVL_SIGN_CERT: cannot read ${KVL_SIGN_CERT:-(not set)}"
  [ -r "${KVL_SIGN_KEY:-}" ] || fail "KVL_SIGN_KEY: cannot read ${KVL_SIGN_KEY:-(not set)}"
  signing=(-certs "$KVL_SIGN_CERT" -key "$KVL_SIGN_KEY")
fi
if [ -n "$signing" ]; then
  command -v osslsigncode > /dev/null || fail "osslsigncode not found (scripts/install-deps.sh installs it)"
  if [ -n "${KVL_SIGN_PASSWORD_FILE:-}" ]; then
    [ -r "$KVL_SIGN_PASSWORD_FILE" ] || fail "KVL_SIGN_PASSWORD_FILE: cannot read $KVL_SIGN_PASSWORD_FILE"
    signing+=(-readpass "$KVL_SIGN_PASSWORD_FILE")
  fi
  [ -z "${KVL_SIGN_TIMESTAMP_URL:-}" ] || signing+=(-ts "$KVL_SIGN_TIMESTAMP_URL")
  verifying=()
  [ -z "${KVL_SIGN_VERIFY_CAFILE:-}" ] || verifying=(-CAfile "$KVL_SIGN_VERIFY_CAFILE")
fi

mkdir -p "$logs"
build() {
  local preset="$1"
  shift
  { cmake --preset "$preset" && cmake --build --preset "$preset" --target "$@"; } \
    > "$logs/$preset.log" 2>&1 ||
    { tail -n 30 "$logs/$preset.log" >&2; fail "the $preset build failed (log: build/release-logs/$preset.log)"; }
}
echo "release: building $name (logs: build/release-logs/)"
build windows-i686 kvlaunch kvinspect kvmedia
build host-release kvinspect kvmedia

rm -rf "$out"
mkdir -p "$out/sample"
cp build/windows-i686/kvlaunch.exe build/windows-i686/inspector/kvinspect.exe \
   build/host-release/inspector/kvinspect build/windows-i686/kvmedia/kvmedia.exe \
   build/host-release/kvmedia/kvmedia "$out/"
cp -r samples/demo/. "$out/sample/"

if [ -n "$signing" ]; then
  for exe in kvlaunch.exe kvinspect.exe; do
    rm -f "$out/$exe.signed"
    # osslsigncode's own output names files and certificates, never the password.
    osslsigncode sign "${signing[@]}" -h sha256 -n "Korvalen package launcher" \
      -in "$out/$exe" -out "$out/$exe.signed" > "$logs/sign-$exe.log" 2>&1 ||
      { cat "$logs/sign-$exe.log" >&2; rm -f "$out/$exe.signed"; fail "signing $exe failed"; }
    osslsigncode verify "${verifying[@]}" -in "$out/$exe.signed" > "$logs/verify-$exe.log" 2>&1 ||
      { cat "$logs/verify-$exe.log" >&2; rm -f "$out/$exe.signed"; fail "the signature of $exe does not verify"; }
    chmod 755 "$out/$exe.signed"
    mv "$out/$exe.signed" "$out/$exe"
  done
  signed_note="kvlaunch.exe and kvinspect.exe carry an Authenticode signature (SHA-256)."
  echo "release: kvlaunch.exe and kvinspect.exe signed and verified"
else
  signed_note="kvlaunch.exe and kvinspect.exe are not signed."
  echo "release: no signing key configured (KVL_SIGN_PKCS12, or KVL_SIGN_CERT and KVL_SIGN_KEY): the executables are unsigned"
fi

cat > "$out/README.txt" <<EOF
Korvalen package launcher $version

kvlaunch.exe    the launcher (32-bit Windows, no window, no console). Put it
                beside the package directories under a name that carries the
                package, e.g. prefix-17-acme-de.exe for
                korvalen-17-acme-de\\kvatoms.xml; it starts the installer the
                manifest names and exits with the installer's exit code, or
                with 1 when it cannot get that far.
kvinspect.exe   tells what the launcher would do for a package, without
                starting anything (Windows console program).
kvinspect       the same on Linux, e.g.
                  ./kvinspect --dir sample --launcher prefix-17-acme-de.exe
kvmedia.exe     builds a medium from one description (kvmedia build
kvmedia         DESCRIPTION.json --out DIR) and checks a copy of it
                (kvmedia verify DIR); Windows console program and Linux.
sample/         a sample package laid out as it sits beside the launcher; its
                manifest names the installer setup\\setup.exe, which is not
                included (any program that exits with a code will do).
SHA256SUMS      checksums of every other file here: sha256sum -c SHA256SUMS

$signed_note
With osslsigncode: osslsigncode verify -in kvlaunch.exe

The executables are built reproducibly: the same source gives the same bytes.
To check, build the release from the same source (scripts/release.sh) and
compare; for signed files, compare after removing the signature:
  osslsigncode remove-signature -in kvlaunch.exe -out kvlaunch-unsigned.exe
EOF

(cd "$out" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum > SHA256SUMS)
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  find "$out" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
fi
echo "release: $out"

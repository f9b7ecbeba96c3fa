#!/usr/bin/env bash
# Builds the release folder dist/korvalen-launcher-<version>/: kvlaunch.exe,
# kvinspect.exe and kvmedia.exe (32-bit Windows), the Linux kvinspect and
# kvmedia (static), their manual pages and the same as plain text (man/), the
# recording installer and the
# exit-code reader for proving a medium on Windows, and the self-test
# kvselftest.exe with its stand-in launch service and the API rules verifier
# (proof/), the sample package with a stand-in installer, a sample
# description for kvmedia and the description's JSON Schema, the packager's
# README.txt (from scripts/kit-readme.txt, with CR LF line ends), LICENSE and
# SHA256SUMS. The version is the launcher's file version in
# resources/launcher_version.h.
#
# The folder is built beside its final path and moved there only once it is
# complete: a failed build or signing leaves the previous release as it was.
# The key, its password file and the CA are checked before anything is built.
#
# Signing happens when a key is named by the environment; then every PE file
# in the kit is signed (Authenticode, SHA-256, with osslsigncode) and
# verified: kvlaunch.exe, kvinspect.exe, kvmedia.exe,
# proof/recording_installer.exe, proof/exit_code_runner.exe,
# proof/kvselftest.exe, proof/fake_launch_service.exe,
# proof/api_verifier.exe, proof/api_rules.dll and sample/setup/setup.exe; and
# SHA256SUMS, which covers every file, the Linux programs included, gets a
# detached CMS signature (SHA256SUMS.p7s, DER, with openssl). Without a key
# the folder is built unsigned.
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

usage() {
  cat << 'EOF'
Usage: scripts/release.sh [-h | --help]
Builds dist/korvalen-launcher-<version>/, the packager's kit, and signs every
Windows program in it when a key is configured (KVL_SIGN_PKCS12, or
KVL_SIGN_CERT and KVL_SIGN_KEY; see the comment at the top of this script).
Takes no arguments; -h or --help prints this and changes nothing.
EOF
}
source "$(dirname "${BASH_SOURCE[0]}")/arguments.sh"
take_no_arguments release "$@"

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
verifying=()
checks="$(mktemp -d)"
stage=""
cleanup() {
  rm -rf "$checks"
  [ -z "$stage" ] || rm -rf "$stage"
}
trap cleanup EXIT

# How openssl gets the key's password: from the file, or an empty one.
password_in=(-passin pass:)
if [ -n "${KVL_SIGN_PASSWORD_FILE:-}" ]; then
  [ -r "$KVL_SIGN_PASSWORD_FILE" ] || fail "KVL_SIGN_PASSWORD_FILE: cannot read $KVL_SIGN_PASSWORD_FILE"
  password_in=(-passin "file:$KVL_SIGN_PASSWORD_FILE")
fi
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
  command -v openssl > /dev/null || fail "openssl not found (scripts/install-deps.sh installs it)"
  [ -z "${KVL_SIGN_PASSWORD_FILE:-}" ] || signing+=(-readpass "$KVL_SIGN_PASSWORD_FILE")
  [ -z "${KVL_SIGN_TIMESTAMP_URL:-}" ] || signing+=(-ts "$KVL_SIGN_TIMESTAMP_URL")

  # Before anything is built: the key opens with its password and belongs to
  # the certificate, and the certificate verifies against the CA. openssl's
  # messages name files, never the password.
  if [ -n "${KVL_SIGN_PKCS12:-}" ]; then
    openssl pkcs12 -in "$KVL_SIGN_PKCS12" "${password_in[@]}" -nokeys -out "$checks/certs.pem" \
      > "$checks/openssl.log" 2>&1 ||
      { cat "$checks/openssl.log" >&2
        fail "KVL_SIGN_PKCS12: $KVL_SIGN_PKCS12 does not open (is KVL_SIGN_PASSWORD_FILE its password?)"; }
    signer="$checks/certs.pem"
    openssl pkcs12 -in "$KVL_SIGN_PKCS12" "${password_in[@]}" -clcerts -nokeys \
      -out "$checks/signer.pem" > "$checks/openssl.log" 2>&1 ||
      { cat "$checks/openssl.log" >&2; fail "KVL_SIGN_PKCS12: $KVL_SIGN_PKCS12 holds no certificate of its key"; }
    signer_certificate="$checks/signer.pem"
    signer_key="$KVL_SIGN_PKCS12"
  else
    openssl x509 -in "$KVL_SIGN_CERT" -noout > "$checks/openssl.log" 2>&1 ||
      { cat "$checks/openssl.log" >&2; fail "KVL_SIGN_CERT: $KVL_SIGN_CERT holds no PEM certificate"; }
    openssl pkey -in "$KVL_SIGN_KEY" "${password_in[@]}" -pubout -out "$checks/key.pub" \
      > "$checks/openssl.log" 2>&1 ||
      { cat "$checks/openssl.log" >&2
        fail "KVL_SIGN_KEY: $KVL_SIGN_KEY does not open (is KVL_SIGN_PASSWORD_FILE its password?)"; }
    openssl x509 -in "$KVL_SIGN_CERT" -noout -pubkey > "$checks/cert.pub" 2> "$checks/openssl.log"
    cmp -s "$checks/key.pub" "$checks/cert.pub" ||
      fail "KVL_SIGN_KEY is not the key of the certificate in KVL_SIGN_CERT"
    signer="$KVL_SIGN_CERT"
    signer_certificate="$KVL_SIGN_CERT" # openssl takes the file's first certificate
    signer_key="$KVL_SIGN_KEY"
  fi
  # Who signs, as README.txt names it: the certificate's subject and its
  # SHA-256 fingerprint, which a user compares with what Windows shows.
  signer_subject="$(openssl x509 -in "$signer_certificate" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')"
  signer_fingerprint="$(openssl x509 -in "$signer_certificate" -noout -fingerprint -sha256 | sed 's/^.*=//')"
  if [ -n "${KVL_SIGN_VERIFY_CAFILE:-}" ]; then
    [ -r "$KVL_SIGN_VERIFY_CAFILE" ] || fail "KVL_SIGN_VERIFY_CAFILE: cannot read $KVL_SIGN_VERIFY_CAFILE"
    openssl x509 -in "$KVL_SIGN_VERIFY_CAFILE" -noout > "$checks/openssl.log" 2>&1 ||
      { cat "$checks/openssl.log" >&2
        fail "KVL_SIGN_VERIFY_CAFILE: $KVL_SIGN_VERIFY_CAFILE holds no PEM certificate"; }
    # The first certificate of the file is the signer's, the others its chain.
    openssl verify -CAfile "$KVL_SIGN_VERIFY_CAFILE" -untrusted "$signer" "$signer" \
      > "$checks/openssl.log" 2>&1 ||
      { cat "$checks/openssl.log" >&2
        fail "the signing certificate does not verify against $KVL_SIGN_VERIFY_CAFILE, which KVL_SIGN_VERIFY_CAFILE names as the CA to verify against"; }
    verifying=(-CAfile "$KVL_SIGN_VERIFY_CAFILE")
  fi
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
build windows-i686 kvlaunch kvinspect kvmedia stand_in_installer recording_installer \
  exit_code_runner kvselftest fake_launch_service api_verifier api_rules
build host-release kvinspect kvinspect_man kvmedia kvmedia_man

# Everything goes into a staging folder beside the final one.
mkdir -p "$root/dist"
stage="$(mktemp -d "$root/dist/.$name.staging.XXXXXX")"
chmod 755 "$stage"
mkdir -p "$stage/sample" "$stage/man" "$stage/proof"
cp build/windows-i686/kvlaunch.exe build/windows-i686/inspector/kvinspect.exe \
   build/host-release/inspector/kvinspect build/windows-i686/kvmedia/kvmedia.exe \
   build/host-release/kvmedia/kvmedia LICENSE "$stage/"
cp build/host-release/inspector/kvinspect.1 build/host-release/kvmedia/kvmedia.1 "$stage/man/"
# The same help as plain text, for readers on Windows, who have no man.
cp build/host-release/inspector/kvinspect.txt build/host-release/kvmedia/kvmedia.txt "$stage/man/"
cp build/windows-i686/recording_installer.exe build/windows-i686/exit_code_runner.exe \
   "$stage/proof/"
# The self-test finds its recording installer and stand-in service beside
# itself and the launcher in the folder above; the verifier's two files go
# beside it.
cp build/windows-i686/kvselftest.exe build/windows-i686/fake_launch_service.exe \
   build/windows-i686/e2e/api_verifier.exe build/windows-i686/e2e/api_rules.dll "$stage/proof/"
# The sample as it sits beside a launcher, with an installer that exits with 0;
# the demo's notes and its recording installer's exit code stay behind.
cp -r samples/demo/. "$stage/sample/"
rm -f "$stage/sample/README.md" "$stage/sample/setup/exit_code.txt"
cp build/windows-i686/samples/stand_in_installer.exe "$stage/sample/setup/setup.exe"
# A description of a medium made of the kit's own files, and its schema.
cp samples/sample-media.json kvmedia/kvmedia-description.schema.json "$stage/"

# Every PE file in the kit (programs and the verifier's DLL): the ones signed
# when a key is configured.
windows_programs=(kvlaunch.exe kvinspect.exe kvmedia.exe proof/recording_installer.exe
                  proof/exit_code_runner.exe proof/kvselftest.exe proof/fake_launch_service.exe
                  proof/api_verifier.exe proof/api_rules.dll sample/setup/setup.exe)
for exe in "${windows_programs[@]}"; do
  [ -f "$stage/$exe" ] || fail "$exe is missing from the kit"
done
[ "$(cd "$stage" && find . \( -iname '*.exe' -o -iname '*.dll' \) | wc -l)" = "${#windows_programs[@]}" ] ||
  fail "the kit holds a PE file the signing list does not name"
program_list='kvlaunch.exe, kvinspect.exe, kvmedia.exe, proof\recording_installer.exe, proof\exit_code_runner.exe, proof\kvselftest.exe, proof\fake_launch_service.exe, proof\api_verifier.exe, proof\api_rules.dll and sample\setup\setup.exe'

if [ -n "$signing" ]; then
  ca_text="the system's CA bundle"
  [ -z "${KVL_SIGN_VERIFY_CAFILE:-}" ] || ca_text="$KVL_SIGN_VERIFY_CAFILE"
  for exe in "${windows_programs[@]}"; do
    log="${exe//\//-}"
    # osslsigncode's own output names files and certificates, never the password.
    osslsigncode sign "${signing[@]}" -h sha256 -n "Korvalen package launcher" \
      -in "$stage/$exe" -out "$stage/$exe.signed" > "$logs/sign-$log.log" 2>&1 ||
      { cat "$logs/sign-$log.log" >&2; fail "signing $exe failed; the previous release is unchanged"; }
    osslsigncode verify "${verifying[@]}" -in "$stage/$exe.signed" > "$logs/verify-$log.log" 2>&1 ||
      { cat "$logs/verify-$log.log" >&2
        fail "the signature of $exe does not verify against $ca_text; KVL_SIGN_VERIFY_CAFILE names the CA (a PEM file) to verify against. The previous release is unchanged"; }
    chmod 755 "$stage/$exe.signed"
    mv "$stage/$exe.signed" "$stage/$exe"
  done
  signed_note="Every Windows program here carries an Authenticode signature (SHA-256): $program_list; SHA256SUMS, which lists every other file (the Linux programs too), has its detached signature in SHA256SUMS.p7s. The signer: $signer_subject, certificate SHA-256 fingerprint $signer_fingerprint."
  echo "release: every Windows program in the kit signed and verified: $program_list"
else
  signed_note="No program here is signed ($program_list are the Windows programs), and SHA256SUMS has no signature: the recipes below find nothing to check."
  echo "release: no signing key configured (KVL_SIGN_PKCS12, or KVL_SIGN_CERT and KVL_SIGN_KEY): the executables are unsigned"
fi

# The oldest Windows the launcher is for: the later of what its PE header
# allows and the oldest system its application manifest declares.
windows="$(python3 - "$stage/kvlaunch.exe" resources/launcher.manifest << 'PY'
import re
import struct
import sys

data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
floor = struct.unpack_from("<HH", data, pe + 24 + 48)
declared = {"e2011457-1546-43c5-a5fe-008deee3d3f0": (6, 0), "35138b9a-5d96-4fbd-8e2d-a2440225f93a": (6, 1),
            "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38": (6, 2), "1f676c76-80e1-4239-95bb-83d0f6d0da78": (6, 3),
            "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a": (10, 0)}
ids = re.findall(r'supportedOS\s+Id="\{([0-9a-fA-F-]+)\}"', open(sys.argv[2], encoding="utf-8").read())
versions = [declared[i.lower()] for i in ids if i.lower() in declared]
if versions:
    floor = max(tuple(floor), min(versions))
names = {(5, 0): "Windows 2000", (5, 1): "Windows XP", (5, 2): "Windows XP x64",
         (6, 0): "Windows Vista", (6, 1): "Windows 7", (6, 2): "Windows 8",
         (6, 3): "Windows 8.1", (10, 0): "Windows 10"}
# Windows 7 is supported from SP1 with the update that brings
# SetDefaultDllDirectories (KB2533623), as the launcher's DLL search needs it.
if tuple(floor) == (6, 1):
    print("Windows 7 SP1 with update KB2533623 (or a later update that brings "
          "SetDefaultDllDirectories), or later")
else:
    print("%s or later" % names.get(tuple(floor), "Windows %d.%d" % tuple(floor)))
PY
)"

# The packager's readme, with Windows line ends.
python3 - scripts/kit-readme.txt "$stage/README.txt" "$version" "$windows" "$signed_note" << 'PY'
import sys

source, target, version, windows, signed = sys.argv[1:]
text = open(source, encoding="utf-8").read()
text = text.replace("@VERSION@", version).replace("@WINDOWS@", windows).replace("@SIGNED@", signed)
open(target, "wb").write(text.replace("\n", "\r\n").encode("utf-8"))
PY

(cd "$stage" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum > SHA256SUMS)
if [ -n "$signing" ]; then
  # The list's detached signature, so that the Linux programs, the manual and
  # the sample, which carry no signature of their own, are covered too.
  # The signer's chain goes with it (openssl adds the signer's own
  # certificate, and refuses it a second time).
  python3 - "$signer" "$signer_certificate" > "$checks/chain.pem" << 'PY'
import re
import sys

def blocks(path):
    text = open(path, encoding="ascii", errors="replace").read()
    return re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", text, re.S)

own = {"".join(block.split()) for block in blocks(sys.argv[2])[:1]}
for block in blocks(sys.argv[1]):
    if "".join(block.split()) not in own:
        print(block)
PY
  chain=()
  [ ! -s "$checks/chain.pem" ] || chain=(-certfile "$checks/chain.pem")
  openssl cms -sign -binary -md sha256 -nosmimecap -in "$stage/SHA256SUMS" \
    -signer "$signer_certificate" -inkey "$signer_key" "${password_in[@]}" "${chain[@]}" \
    -outform DER -out "$stage/SHA256SUMS.p7s" > "$logs/sign-SHA256SUMS.log" 2>&1 ||
    { cat "$logs/sign-SHA256SUMS.log" >&2; fail "signing SHA256SUMS failed; the previous release is unchanged"; }
  # A code-signing certificate is not one for mail, openssl's default
  # purpose: the chain is checked for any purpose.
  cms_ca=()
  [ -z "${KVL_SIGN_VERIFY_CAFILE:-}" ] || cms_ca=(-CAfile "$KVL_SIGN_VERIFY_CAFILE")
  openssl cms -verify -binary -inform DER -in "$stage/SHA256SUMS.p7s" -content "$stage/SHA256SUMS" \
    -purpose any "${cms_ca[@]}" -out /dev/null > "$logs/verify-SHA256SUMS.log" 2>&1 ||
    { cat "$logs/verify-SHA256SUMS.log" >&2
      fail "the signature of SHA256SUMS does not verify against $ca_text; KVL_SIGN_VERIFY_CAFILE names the CA (a PEM file) to verify against. The previous release is unchanged"; }
  chmod 644 "$stage/SHA256SUMS.p7s"
fi
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
fi

# Into place: the previous release goes only once the new one is complete.
if [ -e "$out" ]; then
  previous="$(mktemp -d "$root/dist/.$name.previous.XXXXXX")"
  mv "$out" "$previous/$name"
  mv "$stage" "$out"
  rm -rf "$previous"
else
  mv "$stage" "$out"
fi
stage=""
echo "release: $out"

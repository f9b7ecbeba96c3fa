#!/usr/bin/env bash
# Checks the release step (scripts/release.sh) end to end, without network:
# - two copies of the tree, in directories of different path lengths, one with
#   SOURCE_DATE_EPOCH set and one without, give the same release folder byte
#   for byte, with no build path in any executable; cmake --install installs
#   those same files;
# - with a throwaway CA and code-signing certificate made here, both ways of
#   naming a key (PKCS#12, PEM certificate and key) sign and verify; another
#   CA, or one changed byte, fails verification; removing the signature gives
#   back the unsigned bytes; the signed files keep the build's PE checks, end
#   with their signature, and the signed launcher runs the demo package under
#   Wine with the installer's exit code; SHA256SUMS matches each folder;
# - a signing that fails (a wrong password, a certificate another CA issued, a
#   signature that does not verify) leaves the previous release as it was and
#   no half-built folder, and says which setting names the CA;
# - the kit: README.txt with CR LF line ends naming only what is there, the
#   licence, a sample whose stand-in installer kvinspect finds ("would
#   launch"), a Linux kvinspect that needs no shared library, and the manual
#   page that cmake --install puts beside it.
# Work files: build/check-release/.
set -euo pipefail

usage() {
  cat << 'EOF'
Usage: scripts/check-release.sh [-h | --help]
Builds the release twice in copies of the tree and checks it: reproducible,
signed and verified with a throwaway CA, failures that keep the previous
release, and the kit's contents. Work files: build/check-release/.
Takes no arguments.
EOF
}
source "$(dirname "${BASH_SOURCE[0]}")/arguments.sh"
take_no_arguments check-release.sh "$@"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
work="$root/build/check-release"
name="korvalen-launcher-$(sed -n 's/^#define LAUNCHER_VERSION_TEXT "\([0-9.]*\)"$/\1/p' resources/launcher_version.h)"
pe_check=(python3 "$root/tools/check_pe.py")
unset KVL_SIGN_PKCS12 KVL_SIGN_CERT KVL_SIGN_KEY KVL_SIGN_PASSWORD_FILE KVL_SIGN_TIMESTAMP_URL \
      KVL_SIGN_VERIFY_CAFILE

failures=0
ok() { echo "ok: $*"; }
bad() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect() { # expect DESCRIPTION COMMAND...: the command succeeds
  local what="$1"
  shift
  if "$@" > "$work/last.out" 2>&1; then ok "$what"; else bad "$what"; cat "$work/last.out"; fi
}
refuse() { # refuse DESCRIPTION STATUS WORDS COMMAND...: the command fails as wanted
  # It must exit with STATUS (a grep that finds nothing: 1, not the 2 of a file
  # it cannot read or a missing tool's 127) and, unless WORDS is empty, say WORDS.
  local what="$1" wanted="$2" words="$3" status=0
  shift 3
  "$@" > "$work/last.out" 2>&1 || status=$?
  if [ "$status" -ne "$wanted" ]; then
    bad "$what (exit status $status, wanted $wanted)"
    cat "$work/last.out"
  elif [ -n "$words" ] && ! grep -qF -- "$words" "$work/last.out"; then
    bad "$what (the output does not say \"$words\")"
    cat "$work/last.out"
  else
    ok "$what"
  fi
}

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work/keys"' EXIT

# What git tracks and any new file it does not ignore, as in the working tree.
copy_tree() {
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard |
    tar -c --null --ignore-failed-read -T - 2> /dev/null | tar -x -C "$1"
}
one="$work/one"
two="$work/second-copy"
copy_tree "$one"
copy_tree "$two"

echo "Building the release twice (logs: build/check-release/*/build/release-logs/)"
start=$SECONDS
(cd "$one" && env -u SOURCE_DATE_EPOCH scripts/release.sh) > "$work/release-one.out" 2>&1 ||
  { cat "$work/release-one.out"; exit 1; }
(cd "$two" && SOURCE_DATE_EPOCH=1700000000 scripts/release.sh) > "$work/release-two.out" 2>&1 ||
  { cat "$work/release-two.out"; exit 1; }
echo "(two builds: $((SECONDS - start)) s)"
unsigned="$one/dist/$name"

for file in kvlaunch.exe kvinspect.exe kvinspect proof/kvselftest.exe; do
  expect "$file is the same in both builds" cmp "$unsigned/$file" "$two/dist/$name/$file"
  refuse "$file holds no build path" 1 "" grep -qF "$work" "$unsigned/$file"
done
expect "the release folders are identical" diff -r "$unsigned" "$two/dist/$name"
# Every PE file the kit holds (programs and the verifier's DLL); release.sh
# signs each of them.
windows_programs=(kvlaunch.exe kvinspect.exe kvmedia.exe proof/recording_installer.exe
                  proof/exit_code_runner.exe proof/kvselftest.exe proof/fake_launch_service.exe
                  proof/api_verifier.exe proof/api_rules.dll sample/setup/setup.exe)
found_programs="$(cd "$unsigned" && find . \( -iname '*.exe' -o -iname '*.dll' \) -printf '%P\n' |
  LC_ALL=C sort | xargs)"
listed_programs="$(printf '%s\n' "${windows_programs[@]}" | LC_ALL=C sort | xargs)"
[ "$found_programs" = "$listed_programs" ] && ok "the kit's PE files are the ones signed" ||
  bad "the kit's PE files are the ones signed (found: $found_programs)"
expect "the unsigned PE files have no time stamp and no overlay" \
  "${pe_check[@]}" release --unsigned "${windows_programs[@]/#/$unsigned/}"
refuse "the unsigned kit has no signature of SHA256SUMS" 1 "" test -e "$unsigned/SHA256SUMS.p7s"
lines="$(grep -c 'unsigned' "$work/release-one.out" || true)"
[ "$lines" = 1 ] && ok "the unsigned release says so in one line" ||
  bad "the unsigned release says so in one line (found $lines)"
stamps="$(find "$two/dist/$name" -printf '%T@\n' | sed 's/\..*//' | sort -u)"
[ "$stamps" = 1700000000 ] && ok "file times come from SOURCE_DATE_EPOCH" ||
  bad "file times come from SOURCE_DATE_EPOCH (found $stamps)"

for preset in windows-i686 host-release; do
  cmake --install "$one/build/$preset" --prefix "$work/install-$preset" > /dev/null
done
for file in install-windows-i686/bin/kvlaunch.exe install-windows-i686/bin/kvinspect.exe \
            install-host-release/bin/kvinspect; do
  expect "cmake --install gives $file" cmp "$work/$file" "$unsigned/$(basename "$file")"
done

# The kit.
expect "README.txt ends every line with CR LF" \
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(not d.endswith(b"\r\n") or d.count(b"\n") != d.count(b"\r\n"))' \
  "$unsigned/README.txt"
for topic in "The manifest" "Exit codes" "Asking for a trace" "kvinspect --media" "Supported Windows: Windows" \
             "Licence" "Proving it on your Windows" "kvselftest.exe --verifier proof"; do
  expect "README.txt covers \"$topic\"" grep -qF "$topic" "$unsigned/README.txt"
done
named_files_exist() { # KIT [signed]: every file README.txt lists under "What is here" is in the kit
  python3 - "$1" "${2:-}" << 'PY'
import os
import re
import sys

kit, signed = sys.argv[1], sys.argv[2] == "signed"
text = open(os.path.join(kit, "README.txt"), encoding="utf-8").read()
listing = text.split("What is here", 1)[1].split("Supported Windows", 1)[0]
names = re.findall(r"^([A-Za-z0-9_.]+\\?) {2,}", listing, re.MULTILINE)
# Only a signed kit has the list's signature.
missing = [name for name in names if not os.path.exists(os.path.join(kit, name.rstrip("\\")))
           and (signed or name != "SHA256SUMS.p7s")]
print("listed:", names, "missing:", missing)
sys.exit(1 if missing or len(names) < 5 else 0)
PY
}
expect "every file README.txt lists is in the kit" named_files_exist "$unsigned"
refuse "the kit's sample refers to no demo script" 1 "" grep -rqF "demo.sh" "$unsigned/sample" "$unsigned/README.txt"
# cmd's start takes a first quoted argument as the window title: every start
# in the kit's README gives an empty title first.
refuse "README.txt has no start without an empty title" 1 "" grep -qE 'start +/' "$unsigned/README.txt"
for page in kvinspect kvmedia; do
  expect "the kit holds $page's manual page" grep -qF ".TH ${page^^}" "$unsigned/man/$page.1"
  expect "the kit holds $page's help as text with CR LF line ends" \
    sh -c "grep -q 'Usage: $page' '$unsigned/man/$page.txt' && ! tr -d '\\r' < '$unsigned/man/$page.txt' | cmp -s - '$unsigned/man/$page.txt'"
done
expect "the kit's recording installer is a 32-bit GUI program" \
  "${pe_check[@]}" format --machine i386 --subsystem gui "$unsigned/proof/recording_installer.exe"
expect "the kit's exit-code reader is a 32-bit console program" \
  "${pe_check[@]}" format --machine i386 --subsystem console "$unsigned/proof/exit_code_runner.exe"
expect "LICENSE is the repository's" cmp "$unsigned/LICENSE" LICENSE
expect "the sample's stand-in installer is a 32-bit GUI program" \
  "${pe_check[@]}" format --machine i386 --subsystem gui "$unsigned/sample/setup/setup.exe"
expect "the sample's stand-in installer imports only system DLLs" \
  "${pe_check[@]}" imports --allow KERNEL32.dll,msvcrt.dll "$unsigned/sample/setup/setup.exe"
expect "the kit's kvselftest.exe is a 32-bit console program" \
  "${pe_check[@]}" format --machine i386 --subsystem console --tsaware "$unsigned/proof/kvselftest.exe"
expect "the kit's kvselftest.exe imports only KERNEL32 and msvcrt" \
  "${pe_check[@]}" imports --allow KERNEL32.dll,msvcrt.dll "$unsigned/proof/kvselftest.exe"
expect "the kit's kvselftest.exe carries the version block and a manifest" \
  "${pe_check[@]}" resources --version "${name#korvalen-launcher-}" --manifest "$unsigned/proof/kvselftest.exe"
for file in proof/recording_installer.exe proof/fake_launch_service.exe proof/api_verifier.exe \
            proof/api_rules.dll; do
  expect "the kit holds $file for the self-test" test -f "$unsigned/$file"
done
for subcommand in build check verify; do
  expect "kvmedia's manual page and text hold the help of kvmedia $subcommand" \
    sh -c "grep -qF '.SH \"KVMEDIA ${subcommand^^}\"' '$unsigned/man/kvmedia.1' &&
           grep -q 'Usage: kvmedia $subcommand' '$unsigned/man/kvmedia.1' &&
           grep -q 'Usage: kvmedia $subcommand' '$unsigned/man/kvmedia.txt'"
done
sample_launches() {
  (cd "$unsigned" && ./kvinspect --dir sample --launcher prefix-17-acme-de.exe) > "$work/sample.out" &&
    grep -q "^Exit status: the installer's exit code (the launcher would start the installer)" "$work/sample.out" &&
    grep -q "^Warnings: none" "$work/sample.out"
}
expect "the kit's kvinspect example says the sample would launch, without warnings" sample_launches
sample_description_passes() {
  (cd "$unsigned" && ./kvmedia check sample-media.json) > "$work/sample-media.out" &&
    grep -q "^sample-media.json passes: " "$work/sample-media.out"
}
expect "the kit's sample description passes kvmedia check with the kit's own files" \
  sample_description_passes
refuse "the Linux kvinspect needs no shared library (no program interpreter)" 1 "" \
  sh -c "readelf -l '$unsigned/kvinspect' > '$work/readelf.out' || exit 3
         grep -q INTERP '$work/readelf.out'"
expect "cmake --install gives kvinspect's manual page" \
  grep -qF -- '\-\-media' "$work/install-host-release/share/man/man1/kvinspect.1"
expect "cmake --install gives kvmedia's manual page, the kit's" \
  cmp "$work/install-host-release/share/man/man1/kvmedia.1" "$unsigned/man/kvmedia.1"

sums_match() { # sums_match FOLDER: SHA256SUMS lists every other file (but its signature) and each sum holds
  (cd "$1" && sha256sum --quiet -c SHA256SUMS &&
    diff <(find . -type f ! -name SHA256SUMS ! -name SHA256SUMS.p7s -printf '%P\n' | LC_ALL=C sort) \
         <(sed 's/^[0-9a-f]*  //' SHA256SUMS))
}
expect "SHA256SUMS matches the unsigned folder" sums_match "$unsigned"
cp -r "$unsigned" "$work/tampered-folder"
echo >> "$work/tampered-folder/sample/setup/core.xml"
refuse "SHA256SUMS catches a changed file" 1 "sample/setup/core.xml: FAILED" sums_match "$work/tampered-folder"

# A throwaway CA, a code-signing certificate it issued, its key encrypted
# with a random password, and the same as PKCS#12. Passwords go through files.
keys="$work/keys"
mkdir -m 700 "$keys"
(
  cd "$keys"
  umask 077
  openssl rand -hex 16 > password
  cp password password.out # openssl reads a second line when one file serves twice
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Throwaway release-check CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 2 \
    -subj "/CN=Throwaway unrelated CA"
  openssl req -newkey rsa:2048 -keyout signer.key -passout file:password -out signer.csr \
    -subj "/CN=Throwaway release-check signer"
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" > signer.ext
  openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile signer.ext -out signer.pem
  openssl pkcs12 -export -inkey signer.key -passin file:password -in signer.pem \
    -certfile ca.pem -passout file:password.out -out signer.p12
) > "$work/keys.log" 2>&1 || { cat "$work/keys.log"; exit 1; }
password="$(cat "$keys/password")"

# A signing that fails keeps the previous release: the unsigned one built above.
cp -a "$unsigned" "$work/previous-release"
leftovers() { find "$one/dist" -mindepth 1 -maxdepth 1 -name '.*'; }
failed_signing() { # failed_signing NAME EXPECTED-WORDS ENVIRONMENT...
  local what="$1" words="$2"
  shift 2
  if (cd "$one" && env "$@" scripts/release.sh) > "$work/failed-$what.out" 2>&1; then
    bad "$what: the release fails"
    return
  fi
  ok "$what: the release fails"
  expect "$what: the message says why" grep -qF "$words" "$work/failed-$what.out"
  expect "$what: the previous release is unchanged" diff -r "$work/previous-release" "$unsigned"
  [ -z "$(leftovers)" ] && ok "$what: no half-built folder is left" ||
    bad "$what: no half-built folder is left ($(leftovers))"
  refuse "$what: the password is in no output" 1 "" grep -qF "$password" "$work/failed-$what.out"
}
printf 'not-the-password\n' > "$keys/wrong-password"
failed_signing "wrong password (PKCS#12)" "is KVL_SIGN_PASSWORD_FILE its password" \
  KVL_SIGN_PKCS12="$keys/signer.p12" KVL_SIGN_PASSWORD_FILE="$keys/wrong-password"
failed_signing "wrong password (PEM key)" "is KVL_SIGN_PASSWORD_FILE its password" \
  KVL_SIGN_CERT="$keys/signer.pem" KVL_SIGN_KEY="$keys/signer.key" \
  KVL_SIGN_PASSWORD_FILE="$keys/wrong-password"
failed_signing "a CA that did not issue the certificate" "KVL_SIGN_VERIFY_CAFILE names as the CA" \
  KVL_SIGN_PKCS12="$keys/signer.p12" KVL_SIGN_PASSWORD_FILE="$keys/password" \
  KVL_SIGN_VERIFY_CAFILE="$keys/other-ca.pem"
# Without a CA, the signatures are verified against the system's bundle,
# which does not know the throwaway CA: this fails after signing.
failed_signing "a signature that does not verify" "KVL_SIGN_VERIFY_CAFILE names the CA" \
  KVL_SIGN_PKCS12="$keys/signer.p12" KVL_SIGN_PASSWORD_FILE="$keys/password"

declare -A routes=(
  [pkcs12]="KVL_SIGN_PKCS12=$keys/signer.p12"
  [pem]="KVL_SIGN_CERT=$keys/signer.pem KVL_SIGN_KEY=$keys/signer.key"
)
for route in pkcs12 pem; do
  # shellcheck disable=SC2086 # the route is a list of assignments
  (cd "$one" && env ${routes[$route]} KVL_SIGN_PASSWORD_FILE="$keys/password" \
    KVL_SIGN_VERIFY_CAFILE="$keys/ca.pem" scripts/release.sh) > "$work/release-$route.out" 2>&1 ||
    { bad "release signed through $route"; cat "$work/release-$route.out"; continue; }
  signed="$work/signed-$route"
  mv "$one/dist/$name" "$signed"
  expect "$route: the release says it signed, naming every Windows program" \
    grep -qF "signed and verified: kvlaunch.exe, kvinspect.exe, kvmedia.exe, proof\\recording_installer.exe, proof\\exit_code_runner.exe, proof\\kvselftest.exe, proof\\fake_launch_service.exe, proof\\api_verifier.exe, proof\\api_rules.dll and sample\\setup\\setup.exe" \
    "$work/release-$route.out"
  expect "$route: README.txt names the signed programs" \
    grep -qF "Authenticode signature (SHA-256): kvlaunch.exe, kvinspect.exe, kvmedia.exe" "$signed/README.txt"
  refuse "$route: the password is in no output or log" 1 "" \
    grep -rqF "$password" "$work/release-$route.out" "$one/build/release-logs"
  expect "$route: SHA256SUMS matches the signed folder" sums_match "$signed"
  expect "$route: every file README.txt lists is in the signed kit" named_files_exist "$signed" signed
  expect "$route: README.txt names the signer and its fingerprint" \
    sh -c "tr -d '\\r' < '$signed/README.txt' | tr '\\n' ' ' | grep -qF 'The signer: CN=Throwaway release-check signer, certificate SHA-256 fingerprint $(openssl x509 -in "$keys/signer.pem" -noout -fingerprint -sha256 | sed 's/^.*=//')'"
  cms_verify() { # cms_verify FOLDER CA: SHA256SUMS.p7s signs FOLDER's SHA256SUMS, issued by CA
    openssl cms -verify -binary -inform DER -in "$1/SHA256SUMS.p7s" -content "$1/SHA256SUMS" \
      -purpose any -CAfile "$2" -out /dev/null
  }
  expect "$route: SHA256SUMS.p7s verifies SHA256SUMS against the CA" cms_verify "$signed" "$keys/ca.pem"
  refuse "$route: SHA256SUMS.p7s does not verify against another CA" 4 "Verification failure" cms_verify "$signed" "$keys/other-ca.pem"
  rm -rf "$work/tampered-sums" && mkdir "$work/tampered-sums"
  cp "$signed/SHA256SUMS" "$signed/SHA256SUMS.p7s" "$work/tampered-sums/"
  python3 -c 'import sys; p = sys.argv[1]; d = bytearray(open(p, "rb").read())
d[0] = ord("1") if d[0] != ord("1") else ord("2"); open(p, "wb").write(d)' "$work/tampered-sums/SHA256SUMS"
  refuse "$route: SHA256SUMS with one character changed does not verify" 4 "Verification failure" \
    cms_verify "$work/tampered-sums" "$keys/ca.pem"
  for exe in "${windows_programs[@]}"; do
    expect "$route: $exe verifies against the CA" \
      osslsigncode verify -CAfile "$keys/ca.pem" -in "$signed/$exe"
    refuse "$route: $exe does not verify against another CA" 1 \
      "Failed signing certificate chain retrieved from the signature" \
      osslsigncode verify -CAfile "$keys/other-ca.pem" -in "$signed/$exe"
    cp "$signed/$exe" "$work/tampered.exe"
    python3 -c 'import sys; p = sys.argv[1]; d = bytearray(open(p, "rb").read())
d[len(d) // 3] ^= 1; open(p, "wb").write(d)' "$work/tampered.exe"
    refuse "$route: $exe with one byte changed does not verify" 1 "MISMATCH" \
      osslsigncode verify -CAfile "$keys/ca.pem" -in "$work/tampered.exe"
    rm -f "$work/unsigned.exe"
    osslsigncode remove-signature -in "$signed/$exe" -out "$work/unsigned.exe" > /dev/null
    expect "$route: $exe without its signature is the unsigned build of the other copy" \
      cmp "$work/unsigned.exe" "$two/dist/$name/$exe"
    expect "$route: $exe ends with its one signature" "${pe_check[@]}" release --signed "$signed/$exe"
  done
  expect "$route: the signed kvlaunch.exe passes the build's PE checks" \
    python3 tools/run_pe_checks.py "$one/build/windows-i686" "$one/build/windows-i686/kvlaunch.exe" \
    "$signed/kvlaunch.exe"
  expect "$route: the signed kvinspect.exe is still a 32-bit console program" \
    "${pe_check[@]}" format --machine i386 --subsystem console "$signed/kvinspect.exe"
done

# The kit README's recipe for checking the signatures on Linux, as it stands
# there, in the signed kit, with the throwaway CA as its ca.pem.
linux_recipe() {
  python3 - "$work/signed-pkcs12/README.txt" "$keys/ca.pem" > "$work/recipe.sh" << 'PY'
import sys

text = open(sys.argv[1], encoding="utf-8").read().replace("\r\n", "\n")
part = text.split("On Linux, with the signer's CA certificate in ca.pem", 1)[1]
part = part.split("\n\n", 1)[1].split("\n\n", 1)[0]
print("set -e")
print(part.replace("ca.pem", sys.argv[2]))
PY
  grep -q "openssl cms -verify" "$work/recipe.sh" && (cd "$work/signed-pkcs12" && bash "$work/recipe.sh")
}
expect "the kit README's Linux recipe verifies the signed kit's SHA256SUMS, files and launcher" linux_recipe

# The kit README's recipe for proving a medium, with the signed kit's own
# programs under Wine: the recording installer in the installer's place, the
# exit-code reader starting the launcher.
echo "Proving the sample with the kit's recording installer under Wine (log: build/check-release/proof.log)"
kit="$work/signed-pkcs12"
proof="$work/proof"
cp -r "$kit/sample" "$proof"
cp "$kit/kvlaunch.exe" "$proof/prefix-17-acme-de.exe"
cp "$kit/proof/recording_installer.exe" "$proof/setup/setup.exe"
printf '3010\r\n' > "$proof/setup/exit_code.txt"
proof_runs() ( # in a subshell of its own: the Wine settings stay there
  export WINEPREFIX="$work/wineprefix" WINEARCH=win32 WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml="
  status=0
  { timeout 600 wineboot -i && timeout 120 wineserver -w; } || status=$?
  [ "$status" -ne 0 ] ||
    timeout 300 wine "$kit/proof/exit_code_runner.exe" "Z:${proof//\//\\}\\prefix-17-acme-de.exe" \
      > "$work/proof-runner.out" || status=$?
  # The kit's self-test, from the kit's own layout: the launcher in the folder
  # above it, its stand-in service and the verifier beside it.
  [ "$status" -ne 0 ] ||
    (cd "$kit" && timeout 300 wine proof/kvselftest.exe --verifier proof \
       --work "Z:${work//\//\\}\\kit-selftest" --only file_name_parameters \
       --only service_route --only launcher_path_of_259_characters) \
      > "$work/kit-selftest.out" 2>&1 || echo "kvselftest status $?" >> "$work/kit-selftest.out"
  timeout 60 wineserver -k || true
  exit "$status"
)
record_field() { sed -n "s/^$1 [0-9]* \[\(.*\)\]\$/\1/p" "$proof/setup/received.txt"; }
if proof_runs > "$work/proof.log" 2>&1; then
  ok "the kit's exit-code reader runs the launcher"
  expect "the exit-code reader gives the recording installer's exit code" \
    sh -c "tr -d '\\r' < '$work/proof-runner.out' | grep -qx 'exit_code=3010 hex=0x00000BC2'"
  [ "$(record_field arguments)" = ' /dp acme-demo /locale de ..\korvalen-17-acme-de\kvatoms.xml' ] &&
    ok "the recording installer received the sample's arguments" ||
    bad "the recording installer received the sample's arguments (got [$(record_field arguments)])"
  [ "$(record_field working_directory)" = "Z:${proof//\//\\}" ] &&
    ok "the recording installer ran in the launcher's folder" ||
    bad "the recording installer ran in the launcher's folder (got [$(record_field working_directory)])"
  expect "the kit's kvselftest.exe passes its scenarios with the kit's launcher under the verifier" \
    sh -c "tr -d '\\r' < '$work/kit-selftest.out' | grep -qx '3 passed, 0 failed, 0 skipped' &&
           tr -d '\\r' < '$work/kit-selftest.out' | grep -q '^kvselftest .*, launcher .*\\\\signed-pkcs12\\\\kvlaunch.exe, under the API rules verifier (.*\\\\proof\\\\api_verifier.exe)\$' &&
           ! grep -q 'kvselftest status' '$work/kit-selftest.out'"
  [ "$(record_field parent_program)" = prefix-17-acme-de.exe ] &&
    ok "the recording installer names the launcher as its parent" ||
    bad "the recording installer names the launcher as its parent (got [$(record_field parent_program)])"
else
  bad "the kit's exit-code reader runs the launcher"
  tail -n 20 "$work/proof.log"
fi

echo "Running the signed launcher on the demo package under Wine (log: build/check-release/demo.log)"
if scripts/demo.sh "$work/signed-pkcs12/kvlaunch.exe" > "$work/demo.log" 2>&1; then
  ok "the signed kvlaunch.exe runs the demo package with the installer's exit code"
else
  bad "the signed kvlaunch.exe runs the demo package with the installer's exit code"
  tail -n 20 "$work/demo.log"
fi

if [ "$failures" -ne 0 ]; then
  echo "release checks: $failures failed"
  exit 1
fi
echo "release checks: all passed"

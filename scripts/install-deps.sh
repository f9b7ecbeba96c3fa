#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12: the native
# toolchain and test libraries, OpenSSL's libcrypto (kvmedia's SHA-256),
# clang for fuzzing, MinGW-w64 for the 32-bit Windows build, Wine (with i386
# multiarch) to run it, osslsigncode and openssl for signing releases,
# help2man for the manual pages, time (/usr/bin/time) for the media
# benchmarks, Python's jsonschema for the test of kvmedia's description
# schema, the Unicode Character Database that kvmedia's upper-case table is
# made from, npm with ICU for the SARIF Multitool, which the tests validate
# kvinspect's SARIF logs with: the npm package @microsoft/sarif-multitool-linux,
# at a fixed version, installed into build/tools (nothing global), and
# Chromium, the headless browser that kvinspect's HTML page is tested in.
set -euo pipefail

usage() {
  cat << 'EOF'
Usage: scripts/install-deps.sh [-h | --help]
Installs, with apt-get (root or sudo), the Debian 12 packages the build and
the tests need that are not installed yet, and with npm the SARIF Multitool
into build/tools; does nothing when all are there. Takes no arguments.
EOF
}
source "$(dirname "${BASH_SOURCE[0]}")/arguments.sh"
take_no_arguments install-deps.sh "$@"

packages=(
  cmake ninja-build g++ python3 git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang llvm libclang-rt-14-dev clang-format
  nlohmann-json3-dev libcli11-dev
  libssl-dev
  g++-mingw-w64-i686 mingw-w64-tools
  wine wine32 wine64
  osslsigncode openssl
  help2man
  time
  python3-jsonschema
  unicode-data
  libicu72
  chromium
)
# Any npm will do (one that comes with Node.js too).
command -v npm > /dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

multitool_version=5.7.0
tools="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/tools"
multitool_package="$tools/node_modules/@microsoft/sarif-multitool-linux"
if ! grep -qs "\"version\": \"$multitool_version\"" "$multitool_package/package.json"; then
  echo "Installing the SARIF Multitool $multitool_version into $tools"
  mkdir -p "$tools"
  npm install --prefix "$tools" --no-audit --no-fund \
    "@microsoft/sarif-multitool-linux@$multitool_version"
fi
# Its install script, which makes the program executable, may not have run.
chmod u+x "$multitool_package/Sarif.Multitool"

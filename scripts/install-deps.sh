#!/usr/bin/env bash
# Installs everything Kestro needs to build, run and test, from Debian's packages.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev libgl-dev libvmime-dev libcrypto++-dev libsodium-dev libssl-dev zlib1g-dev nlohmann-json3-dev
  qtkeychain-qt6-dev
  # translations: lupdate and lrelease for CMake, and Qt's own texts in other languages
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  libgtest-dev libbenchmark-dev
  # the fuzz programs (libFuzzer and the sanitizers' runtimes)
  clang-16 libclang-rt-16-dev
  # oracles and servers of the tests
  zip unzip 7zip python3 python3-olefile python3-nacl libgsf-bin
  dovecot-imapd dovecot-pop3d dovecot-lmtpd postfix swaks libnet-ssleay-perl openssl ca-certificates
  # a keyring of the tests' own (tests/keyring): a session bus, the Secret Service, secret-tool, gdbus
  dbus gnome-keyring libsecret-tools libglib2.0-bin
  # a display for the window when there is none
  xvfb xauth fonts-dejavu-core
  # the Debian package (scripts/package.sh): its checks, and Qt SVG for the
  # scalable icon that resources/draw_resources writes
  dpkg-dev file lintian desktop-file-utils appstream man-db qt6-svg-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Postfix is only used by the tests, on loopback, with a configuration of their own.
echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"

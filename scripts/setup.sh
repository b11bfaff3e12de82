#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quillbeam needs.
# Idempotent: when everything is already there it prints nothing and exits at once.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  xvfb openbox x11-utils
  clang libclang-rt-14-dev clang-format
  libboost-regex-dev
  libcurl4-openssl-dev libssl-dev openssl
  nettle-dev
  libpsl-dev publicsuffix
  libunwind-dev
  libminizip-dev zlib1g-dev libjpeg-dev
  nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  qt6-base-dev qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools libqt6sql6-sqlite
  chromium firefox-esr
  locales
)
# Locales that the tests switch to, to show that the engine reads numbers and letter case the
# same under a desktop locale (a decimal comma, a Latin-1 code page). Tests skip without them.
LOCALES=(de_DE.UTF-8:de_DE:UTF-8 de_DE.ISO-8859-1:de_DE:ISO-8859-1)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

make_locales() {
  local entry name input charset
  for entry in "${LOCALES[@]}"; do
    IFS=: read -r name input charset <<<"$entry"
    # locale -a lists "de_DE.UTF-8" as "de_DE.utf8".
    if ! locale -a 2>/dev/null | grep -qix "${name//-/}"; then
      echo "setup: making the locale $name"
      $SUDO localedef -i "$input" -f "$charset" "$name"
    fi
  done
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  make_locales
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
make_locales

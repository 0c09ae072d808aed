#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to a state where the whole suite builds and its tests run.
# Idempotent: when every package is already installed it does nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build lld pkg-config ccache git python3 patch
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source libcurl4-openssl-dev
  libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
  libpng-dev libjpeg-dev
  libwebsocketpp-dev libasio-dev libssl-dev openssl libboost-dev
  libopus-dev libsamplerate0-dev nlohmann-json3-dev libplist-dev uuid-dev libsecret-1-dev
  xvfb xauth dbus-daemon
  fonts-sora fonts-inter fonts-inter-variable fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
# libcurl4-openssl-dev is named in the same command as JUCE so apt does not pick the GnuTLS flavour.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"

#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config \
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev \
  libenet-dev libsodium-dev libssl-dev libx11-dev libminiupnpc-dev libnatpmp-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  xvfb xauth xdotool xclip x11-apps x11-utils imagemagick openbox tesseract-ocr iproute2 \
  fonts-ipafont-gothic fonts-dejavu-core \
  xdg-utils ccache

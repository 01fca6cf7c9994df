#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libsox-dev libsox-fmt-all sox
  libwebrtc-audio-processing-dev
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev
  libboost-filesystem-dev libboost-system-dev libboost-thread-dev
  libboost-locale-dev libboost-program-options-dev
  liblog4cxx-dev libmp3lame-dev
  libpulse-dev pulseaudio pulseaudio-utils
  libswresample-dev
  libgtk-3-dev liblitehtml-dev libgumbo-dev fonts-dejavu-core
  xvfb xauth xdotool libxtst-dev dbus-daemon
  python3 bc strace time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

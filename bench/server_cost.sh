#!/usr/bin/env bash
# server_cost.sh [SECONDS] [ROUNDS]: what the recorder costs the machine, side by side with its peers
# in one run, on a private Xvfb, session bus and PulseAudio daemon (each started and stopped by its
# process id): at rest, recording, playing a 60 s WAV and MP3, and the peak memory while playing,
# with the ratios against the goals (build/bench/server_cost); then what each stream the program
# opens costs the sound server on its own (build/bench/stream_cost).
# Peers: gnome-sound-recorder, mpv, paplay, ffmpeg/ffplay. Those missing are installed here (root,
# Debian packages), never by scripts/deps.sh: the tests do not need them. NO_INSTALL=1 measures only
# the peers that are there.
# usage: bench/server_cost.sh [SECONDS] [ROUNDS] [STATES] [FILE_SECONDS]   (BUILD=build-asan to measure
# another build tree; STATES and FILE_SECONDS as build/bench/server_cost takes them, e.g. "playing" 3600
# to see whether the players' memory grows with a file's length)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
rounds=${2:-5}
build=${BUILD:-build}

if [ "${NO_INSTALL:-0}" != 1 ]; then
  missing=()
  command -v gnome-sound-recorder >/dev/null || missing+=(gnome-sound-recorder)
  command -v mpv >/dev/null || missing+=(mpv)
  command -v paplay >/dev/null || missing+=(pulseaudio-utils)
  command -v ffplay >/dev/null || missing+=(ffmpeg)
  command -v Xvfb >/dev/null || missing+=(xvfb)
  command -v dbus-daemon >/dev/null || missing+=(dbus-daemon)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing the peers: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

cmake --build "$build" -j "${DORVEX_JOBS:-4}" --target server_cost stream_cost dorvex dorvex-engine minimal_window \
  >/dev/null
"$build/bench/server_cost" "$seconds" "$rounds" "${3:-idle,recording,playing}" "${4:-60}"
echo
"$build/bench/stream_cost" "$((seconds / 2 > 4 ? seconds / 2 : 4))" "$rounds"

#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recorder window (the desktop's display, or the
# one that DISPLAY names). With arguments it runs one engine command instead, through the engine's
# command-line face, for instance: ./scripts/run.sh edit in.wav out.mp3
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh normal >/dev/null
if [ $# -eq 0 ]; then
  # The window needs a display and a sound server (its start fails without a playback device).
  # When either is missing, say what to run instead: the install above has brought xvfb-run (a
  # display of its own for the one program it starts) and PulseAudio.
  missing=0
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    {
      echo "run.sh: no display to show the recorder window on (DISPLAY is not set)."
      echo "Without a desktop, start it on a virtual display:"
      printf '    xvfb-run %q\n' "$0"
    } >&2
    missing=1
  fi
  if ! pactl info >/dev/null 2>&1; then
    {
      echo "run.sh: no sound server answers (PulseAudio): the recorder cannot start without one."
      echo "Start one for this user first:"
      echo "    pulseaudio --start --exit-idle-time=-1"
    } >&2
    missing=1
  fi
  [ "$missing" -eq 0 ] || exit 1
  exec ./build/ui/program/dorvex
fi
exec ./build/tools/dorvex-engine "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recorder window (the desktop's display, or the
# one that DISPLAY names). With arguments it runs one engine command instead, through the engine's
# command-line face, for instance: ./scripts/run.sh edit in.wav out.mp3
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh normal >/dev/null
if [ $# -eq 0 ]; then
  exec ./build/ui/program/dorvex
fi
exec ./build/tools/dorvex-engine "$@"

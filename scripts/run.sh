#!/usr/bin/env bash
# Installs what is missing, builds, and runs the engine's command-line face with the given arguments,
# for instance: ./scripts/run.sh edit in.wav out.mp3
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh normal >/dev/null
if [ $# -eq 0 ]; then
  echo "usage: ./scripts/run.sh [--at SECONDS COMMAND]... COMMAND..." >&2
  echo "example: ./scripts/run.sh edit in.wav out.mp3" >&2
  exit 2
fi
exec ./build/tools/dorvex-engine "$@"

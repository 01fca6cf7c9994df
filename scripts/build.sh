#!/usr/bin/env bash
# build.sh [normal|asan]: configures and builds into build/ or build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-normal}
case "$kind" in
  normal) dir=build; flags=() ;;
  asan)   dir=build-asan; flags=(-DDORVEX_SANITIZE=ON) ;;
  *) echo "usage: build.sh [normal|asan]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "${DORVEX_JOBS:-$(nproc)}"

#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice:
# a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for kind in normal asan; do
  echo "=== $kind build"
  ./scripts/build.sh "$kind"
  dir=build; [ "$kind" = asan ] && dir=build-asan
  echo "=== $kind tests"
  # The per-test timeout is a deadlock guard, not a measure of speed.
  if ! ctest --test-dir "$dir" --output-on-failure -j "${DORVEX_JOBS:-$(nproc)}" --timeout 300; then
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# analyze_memory.sh: what `dorvex-engine analyze` does with files and arguments that lie.
# 1. Peak resident memory of analyze on WAV files whose header claims 1 GiB and 4 GiB of data but
#    that hold 1 s (44.1 kHz stereo 16-bit), against the same analyze of the honest 1 s file and
#    against `sox FILE -n stat` on each. Goal: a lying header costs at most 1.5 times the honest
#    file's peak.
# 2. The blocks that analyze answers for block counts and spans over a 1 s file (8 kHz mono, where a
#    third of a second is not a whole number of samples), with what a user would expect.
# Every run is capped at 12 GiB of address space, so that a runaway allocation fails instead of
# taking the machine.
# usage: bench/analyze_memory.sh   (BUILD=build-asan to use another build tree)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
cmake --build "$build" -j "${DORVEX_JOBS:-4}" --target dorvex-engine >/dev/null
engine=$PWD/$build/tools/dorvex-engine
work=$(mktemp -d /tmp/dorvex-analyze-memory-XXXXXX)
trap 'rm -rf "$work"' EXIT
cap_kib=$((12 * 1024 * 1024))

sox -R -n -r 44100 -c 2 -b 16 "$work/honest.wav" synth 1 sine 440 vol 0.5
sox -R -n -r 8000 -c 1 -b 16 "$work/short.wav" synth 1 sine 440 vol 0.5
# The same audio under a header whose sizes claim more data than follows.
claim() {  # claim OUT BYTES
  python3 - "$work/honest.wav" "$1" "$2" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
claimed = int(sys.argv[3])
at = data.index(b"data")
struct.pack_into("<I", data, at + 4, claimed)
struct.pack_into("<I", data, 4, min(claimed + at, 0xFFFFFFFF))
open(sys.argv[2], "wb").write(data)
PY
}
claim "$work/claims-1g.wav" $((1 << 30))
claim "$work/claims-4g.wav" $(((1 << 32) - 4))

# peak KIB STATUS: runs the command under the cap; prints its peak resident memory and the last
# line of its output.
peak() {
  local status=0
  (ulimit -v "$cap_kib"; /usr/bin/time -f "%M" -o "$work/peak" "$@" >"$work/out" 2>&1) || status=$?
  echo "$(tail -n 1 "$work/peak") $status $(tail -n 1 "$work/out")"
}

echo "peak resident memory (KiB), 12 GiB address-space cap"
printf "%-16s %7s %12s %12s  %s\n" file blocks analyze "sox stat" "analyze's status"
declare -A kib
for f in honest claims-1g claims-4g; do
  read -r s _ _ < <(peak sox "$work/$f.wav" -n stat)
  for blocks in 1 1000; do
    read -r k code status < <(peak "$engine" analyze "$work/$f.wav" 0 0 "$blocks")
    kib[$f.$blocks]=$k
    printf "%-16s %7s %12s %12s  %s (exit %s)\n" "$f.wav" "$blocks" "$k" "$s" "$status" "$code"
  done
done
for f in claims-1g claims-4g; do
  for blocks in 1 1000; do
    printf "ratio %s / honest, %s block(s): %.2f (goal <= 1.5)\n" "$f" "$blocks" \
      "$(awk -v a="${kib[$f.$blocks]}" -v b="${kib[honest.$blocks]}" 'BEGIN {print a / b}')"
  done
done

echo
echo "blocks of a 1 s file (8 kHz mono)"
printf "%-34s %6s  %-44s %s\n" "arguments (start length blocks)" blocks status expected
# arguments | what a user would expect
cases=(
  "0 0 1|1 block"
  "0 0 3|3 blocks (the last partial block kept)"
  "0 0 7|7 blocks"
  "0 0.5 3|3 blocks"
  "0 0 0|a refusal: no blocks asked for"
  "0 0 -1|a refusal: negative block count"
  "0 0 nan|a refusal: not a number"
  "0 -1 3|a refusal: negative length"
  "0 nan 3|a refusal: not a number"
  "-1 0 3|a refusal: negative start"
  "nan 0 3|a refusal: not a number"
  "1 0 3|a refusal or a clear answer: nothing after the end"
  "2 0 3|a refusal: start past the end"
)
for line in "${cases[@]}"; do
  IFS='|' read -r args expected <<<"$line"
  code=0
  # shellcheck disable=SC2086
  out=$("$engine" analyze "$work/short.wav" $args 2>&1) || code=$?
  blocks=$(sed -n 's/^blocks: //p' <<<"$out")
  printf "%-34s %6s  %-44s %s\n" "$args" "${blocks:--}" "$(tail -n 1 <<<"$out") (exit $code)" "$expected"
done

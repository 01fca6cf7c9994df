#!/usr/bin/env bash
# libav_bench.sh [ROUNDS]: the engine's libav handler against `ffmpeg -threads 1` on the same AAC
# encode (10-minute 44.1 kHz stereo WAV to M4A at 196 kbit/s, the engine's rate when no compression
# is given) and decode (that M4A back to WAV). Rounds alternate the two programs; each job reports the
# median over the rounds of engine time / ffmpeg time (wall clock). Goal: at most 1.10.
# The engine side is `dorvex-engine edit IN OUT` when the engine runs edit jobs, else
# libav_bench, which copies through libsox as the engine has set it up.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
./scripts/build.sh normal >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 600 sine 200-5000 pinknoise remix - - vol 0.3
ffmpeg -nostdin -loglevel error -threads 1 -i "$work/in.wav" -c:a aac -b:a 196k "$work/ref.m4a"

engine=(./build/bench/libav_bench)
if ./build/tools/dorvex-engine edit "$work/in.wav" "$work/probe.wav" >/dev/null 2>&1; then
  engine=(./build/tools/dorvex-engine edit)
fi
echo "engine side: ${engine[*]}"

seconds() {  # runs the command, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

declare -a enc_ratio dec_ratio
for ((r = 1; r <= rounds; r++)); do
  e=$(seconds "${engine[@]}" "$work/in.wav" "$work/engine.m4a")
  f=$(seconds ffmpeg -nostdin -y -threads 1 -i "$work/in.wav" -c:a aac -b:a 196k "$work/ffmpeg.m4a")
  enc_ratio+=("$(awk -v a="$e" -v b="$f" 'BEGIN {print a / b}')")
  printf 'round %d encode: engine %.2f s, ffmpeg %.2f s\n' "$r" "$e" "$f"
  e=$(seconds "${engine[@]}" "$work/ref.m4a" "$work/engine.wav")
  f=$(seconds ffmpeg -nostdin -y -threads 1 -i "$work/ref.m4a" "$work/ffmpeg.wav")
  dec_ratio+=("$(awk -v a="$e" -v b="$f" 'BEGIN {print a / b}')")
  printf 'round %d decode: engine %.2f s, ffmpeg %.2f s\n' "$r" "$e" "$f"
done
printf 'encode median ratio: %.3f (goal <= 1.10)\n' "$(printf '%s\n' "${enc_ratio[@]}" | median)"
printf 'decode median ratio: %.3f (goal <= 1.10)\n' "$(printf '%s\n' "${dec_ratio[@]}" | median)"

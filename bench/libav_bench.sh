#!/usr/bin/env bash
# libav_bench.sh [ROUNDS]: the engine against `ffmpeg -threads 1` on the same AAC encode (a 10-minute
# 44.1 kHz stereo WAV to M4A at 196 kbit/s, the engine's rate when no compression is given) and
# decode (that M4A back to WAV). Each round runs the three programs in turn; each job reports the
# median over the rounds of engine time / ffmpeg time (wall clock). Goals: at most 1.10 for the
# encode, 1.05 for the decode.
# Two engine sides are measured: `dorvex-engine edit IN OUT` (the whole edit job: effects chain,
# temporary file, copy to the output) and libav_bench, which copies through libsox as the engine
# has set it up and so times the libav handler alone.
# Last, with strace when it is there, the write calls each side makes for the decode's output.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
./scripts/build.sh normal >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 600 sine 200-5000 pinknoise remix - - vol 0.3
ffmpeg -nostdin -loglevel error -threads 1 -i "$work/in.wav" -c:a aac -b:a 196k "$work/ref.m4a"

seconds() {  # runs the command, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

edit=(./build/tools/dorvex-engine edit)
handler=(./build/bench/libav_bench)
declare -a enc_edit enc_handler dec_edit dec_handler
for ((r = 1; r <= rounds; r++)); do
  e=$(seconds "${edit[@]}" "$work/in.wav" "$work/edit.m4a")
  h=$(seconds "${handler[@]}" "$work/in.wav" "$work/handler.m4a")
  f=$(seconds ffmpeg -nostdin -y -threads 1 -i "$work/in.wav" -c:a aac -b:a 196k "$work/ffmpeg.m4a")
  enc_edit+=("$(ratio "$e" "$f")"); enc_handler+=("$(ratio "$h" "$f")")
  printf 'round %d encode: edit job %.2f s, handler %.2f s, ffmpeg %.2f s\n' "$r" "$e" "$h" "$f"
  e=$(seconds "${edit[@]}" "$work/ref.m4a" "$work/edit.wav")
  h=$(seconds "${handler[@]}" "$work/ref.m4a" "$work/handler.wav")
  f=$(seconds ffmpeg -nostdin -y -threads 1 -i "$work/ref.m4a" "$work/ffmpeg.wav")
  dec_edit+=("$(ratio "$e" "$f")"); dec_handler+=("$(ratio "$h" "$f")")
  printf 'round %d decode: edit job %.2f s, handler %.2f s, ffmpeg %.2f s\n' "$r" "$e" "$h" "$f"
done
printf 'encode median ratio: edit job %.3f, handler %.3f (goal <= 1.10)\n' \
  "$(printf '%s\n' "${enc_edit[@]}" | median)" "$(printf '%s\n' "${enc_handler[@]}" | median)"
printf 'decode median ratio: edit job %.3f, handler %.3f (goal <= 1.05)\n' \
  "$(printf '%s\n' "${dec_edit[@]}" | median)" "$(printf '%s\n' "${dec_handler[@]}" | median)"

# How the decode's output is written: write calls per file (one traced run of each side, outside
# the timed rounds). The edit job writes its temporary file, then the output.
if command -v strace >/dev/null; then
  writes() {  # prints "count path" per file under the work folder, the most written first
    mkdir -p "$work/tmp"
    TMPDIR=$work/tmp strace -f -qq -y -e trace=write,writev,pwrite64,pwritev -o "$work/strace.txt" "$@" \
      >/dev/null 2>&1
    grep -oE '(write|writev|pwrite64|pwritev)\([0-9]+<[^>]*>' "$work/strace.txt" | sed -E 's/^[^<]*<(.*)>$/\1/' |
      { grep "^$work/" || true; } | sed "s|^$work/||" | sort | uniq -c | sort -rn
  }
  rm -f "$work/edit.wav" "$work/ffmpeg.wav"
  echo "decode write calls, dorvex-engine edit (per file):"
  writes "${edit[@]}" "$work/ref.m4a" "$work/edit.wav"
  echo "decode write calls, ffmpeg -threads 1 (per file):"
  writes ffmpeg -nostdin -y -threads 1 -i "$work/ref.m4a" "$work/ffmpeg.wav"
fi

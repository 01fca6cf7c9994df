#!/usr/bin/env bash
# Times the engine and the sox command on the same jobs with a 10-minute input and prints, per job,
# the median wall time of each and the ratio engine/sox (goal: at most 1.10).
# usage: bench/run_bench.sh [build dir, default build] [runs, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
cmake --build "$build" -j4 --target bench_job dorvex-engine >/dev/null
job="$build/bench/bench_job"
engine="$build/tools/dorvex-engine"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in="$work/in.wav"
sox -R -n -r 44100 -c 2 -b 16 "$in" synth 600 sine 200-2000 sine 330 vol 0.7
# Whether the engine tool takes commands (it needs the option parser).
use_tool=0
if AUDIODRIVER=null "$engine" edit "$in" "$work/probe.wav" trim 599 >/dev/null 2>&1; then use_tool=1; fi

# name | engine job arguments (out, options, effect) | sox arguments after the input
jobs=(
  "resample+downmix|out.wav -r 22050 -c 1|-r 22050 -c 1 OUT channels rate -vI"
  "mp3|out.mp3|OUT"
  "ogg|out.ogg|OUT"
  "trim near the end|out.wav trim 9:50|OUT trim 9:50"
)

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2)? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

printf "%-20s %10s %10s %8s  %s\n" job engine_s sox_s ratio via
# What each program costs before any audio: starting, loading its libraries, opening nothing.
te=(); ts=()
for ((i = 0; i < runs; i++)); do
  t0=$(now); "$engine" analyze "$work/none.wav" 0 0 1 >/dev/null 2>&1 || true; t1=$(now)
  te+=("$(echo "$t1 - $t0" | bc -l)")
  t0=$(now); sox -n -n trim 0 0 2>/dev/null || true; t1=$(now)
  ts+=("$(echo "$t1 - $t0" | bc -l)")
done
me=$(printf "%s\n" "${te[@]}" | median); ms=$(printf "%s\n" "${ts[@]}" | median)
printf "%-20s %10.3f %10.3f %8.3f  %s\n" "(start-up only)" "$me" "$ms" "$(echo "$me / $ms" | bc -l)" "not a job"
for line in "${jobs[@]}"; do
  IFS='|' read -r name ours theirs <<<"$line"
  read -r out rest <<<"$ours"
  te=(); ts=()
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/$out" "$work/sox-$out"
    if [ $use_tool = 1 ]; then
      # The tool's command: "edit IN [output options] OUT [effect]".
      opts=${rest%%trim*}; effect=${rest#"$opts"}
      t0=$(now); "$engine" edit "$in" $opts "$work/$out" $effect >/dev/null; t1=$(now)
    else
      t0=$(now); "$job" "$in" "$work/$out" $rest >/dev/null; t1=$(now)
    fi
    te+=("$(echo "$t1 - $t0" | bc -l)")
    args=${theirs/OUT/$work/sox-$out}
    t0=$(now); sox "$in" $args; t1=$(now)
    ts+=("$(echo "$t1 - $t0" | bc -l)")
  done
  me=$(printf "%s\n" "${te[@]}" | median)
  ms=$(printf "%s\n" "${ts[@]}" | median)
  printf "%-20s %10.3f %10.3f %8.3f  %s\n" "$name" "$me" "$ms" "$(echo "$me / $ms" | bc -l)" \
    "$([ $use_tool = 1 ] && echo dorvex-engine || echo bench_job)"
done

#!/usr/bin/env bash
# record_cost.sh [SECONDS] [ROUNDS]: what a recording of the microphone and the speakers costs in
# CPU, against ffmpeg recording the same two devices into one WAV
# (ffmpeg -f pulse -i mic -f pulse -i spk.monitor -filter_complex amix ...), on a private PulseAudio
# daemon that this script starts and stops by its process id: a null sink "spk" playing a tone (the
# speakers, recorded through its monitor) and a pipe source "mic" fed with a tone at real time.
# Each round records SECONDS (default 20) with `dorvex-engine record` and then with ffmpeg;
# ROUNDS (default 3) rounds, medians reported.
# Per run: the whole process's CPU (every thread, from its resource usage) per second of recorded
# audio, and the daemon's CPU per second (its /proc/PID/stat before and after), also net of the
# daemon's cost with the devices running and nothing recording, measured first.
# Goals: process CPU at most 1.5 times ffmpeg's; the daemon's net CPU at most ffmpeg's.
# usage: bench/record_cost.sh [SECONDS] [ROUNDS]   (BUILD=build-asan to measure another build tree)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
rounds=${2:-3}
build=${BUILD:-build}
cmake --build "$build" -j "${DORVEX_JOBS:-4}" --target dorvex-engine >/dev/null
engine=$PWD/$build/tools/dorvex-engine

work=$(mktemp -d /tmp/dorvex-record-cost-XXXXXX)
daemon=""
feeder=""
player=""
cleanup() {
  for pid in $player $feeder $daemon; do kill "$pid" 2>/dev/null || true; done
  for pid in $player $feeder $daemon; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The daemon's own runtime folder, home and socket: nothing here reaches a session's sound server.
mkdir -p "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home PULSE_SERVER=unix:$work/native
unset DORVEX_AUDIO
pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false --use-pid-file=false --disallow-exit \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$work/native" \
  -L "module-null-sink sink_name=spk rate=48000 channels=2" \
  -L "module-pipe-source source_name=mic file=$work/mic.fifo format=s16le rate=44100 channels=1" \
  >"$work/daemon.log" 2>&1 &
daemon=$!
for ((i = 0; ; i++)); do
  pactl info >/dev/null 2>&1 && break
  if ! kill -0 "$daemon" 2>/dev/null || ((i > 300)); then
    echo "the PulseAudio daemon did not start:" >&2
    cat "$work/daemon.log" >&2
    exit 1
  fi
  sleep 0.05
done
pactl set-default-source mic
pactl set-default-sink spk

# The microphone: a 600 Hz tone written into the pipe at real time. The speakers: a 3 kHz tone.
total=$((rounds * 2 * (seconds + 10) + seconds + 30))
ffmpeg -nostdin -loglevel error -re -f lavfi -i "sine=frequency=600:sample_rate=44100" -t "$total" \
  -f s16le -ac 1 -ar 44100 -y "$work/mic.fifo" &
feeder=$!
sox -q -n -r 48000 -c 2 -t pulseaudio spk synth "$total" sine 3000 gain -6 2>"$work/player.log" &
player=$!
sleep 2

ticks=$(getconf CLK_TCK)
daemon_ticks() { awk '{print $14 + $15}' "/proc/$daemon/stat"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# The daemon with both devices running and nothing recording.
t0=$(daemon_ticks)
sleep "$seconds"
idle=$(awk -v d="$(($(daemon_ticks) - t0))" -v t="$ticks" -v s="$seconds" 'BEGIN {printf "%.2f", d * 1000 / t / s}')

# Runs one recorder for the set time; prints "process ms/s, daemon ms/s, recorded seconds".
measure() {
  local out=$1
  shift
  rm -f "$out"
  local before after start end
  before=$(daemon_ticks)
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/rusage" "$@" >"$work/run.log" 2>&1 || {
    echo "failed: $*" >&2
    cat "$work/run.log" >&2
    exit 1
  }
  end=$(date +%s.%N)
  after=$(daemon_ticks)
  local cpu_ms recorded wall
  cpu_ms=$(awk '{printf "%.1f", ($1 + $2) * 1000}' "$work/rusage")
  recorded=$(soxi -D "$out")
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')
  echo "$(ratio "$cpu_ms" "$recorded") $(awk -v d="$((after - before))" -v t="$ticks" -v w="$wall" \
    'BEGIN {printf "%.2f", d * 1000 / t / w}') $recorded"
}

printf "%-7s %5s %10s %14s %16s %11s\n" run round recorded_s "process ms/s" "daemon ms/s" "daemon net"
declare -a ours theirs ours_daemon theirs_daemon
for ((r = 1; r <= rounds; r++)); do
  read -r p d s < <(measure "$work/engine.wav" "$engine" --at "$seconds" reset record -r 44100 -c 2 "$work/engine.wav")
  ours+=("$p"); ours_daemon+=("$(awk -v d="$d" -v i="$idle" 'BEGIN {print d - i}')")
  printf "%-7s %5d %10.2f %14.2f %16.2f %11.2f\n" engine "$r" "$s" "$p" "$d" "${ours_daemon[-1]}"
  read -r p d s < <(measure "$work/ffmpeg.wav" ffmpeg -nostdin -loglevel error -y -f pulse -i mic \
    -f pulse -i spk.monitor -filter_complex amix=inputs=2 -t "$seconds" -ar 44100 -ac 2 -c:a pcm_s16le \
    "$work/ffmpeg.wav")
  theirs+=("$p"); theirs_daemon+=("$(awk -v d="$d" -v i="$idle" 'BEGIN {print d - i}')")
  printf "%-7s %5d %10.2f %14.2f %16.2f %11.2f\n" ffmpeg "$r" "$s" "$p" "$d" "${theirs_daemon[-1]}"
done
mo=$(printf '%s\n' "${ours[@]}" | median); mt=$(printf '%s\n' "${theirs[@]}" | median)
do_=$(printf '%s\n' "${ours_daemon[@]}" | median); dt=$(printf '%s\n' "${theirs_daemon[@]}" | median)
echo "daemon with the devices running and nothing recording: $idle ms/s"
printf "process CPU per second recorded (median): engine %.2f ms, ffmpeg %.2f ms, ratio %.2f (goal <= 1.5)\n" \
  "$mo" "$mt" "$(ratio "$mo" "$mt")"
printf "daemon CPU per second for the recorder's streams (median, net): engine %.2f ms, ffmpeg %.2f ms, ratio %.2f (goal <= 1.0)\n" \
  "$do_" "$dt" "$(ratio "$do_" "$dt")"

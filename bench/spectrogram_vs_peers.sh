#!/usr/bin/env bash
# Times spectrogram's log and linear views against SoX's and ffmpeg's
# spectrograms of the same sounds, on equal work: every sample read by all,
# the same plot size (1024 x 512; SoX at -y 513, where its FFT is a power of
# two and it is not on its slow path). Runs of the four take turns in the
# same run; prints the best of REPEAT wall times, the CPU time of that run
# and the peak memory of each.
#   bench/spectrogram_vs_peers.sh                       10 minutes and 1 hour, best of 3
#   REPEAT=1 LONG=10800 bench/spectrogram_vs_peers.sh   one run each, 3 hours
# The sounds (a sweep, two tones and pink noise, 16-bit 44.1 kHz mono, made
# by SoX) are kept in build/bench-sounds/ for the next run. ffmpeg is
# optional: install it (apt-get install ffmpeg) to compare with it too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh spectrogram >/dev/null
repeat=${REPEAT:-3}
sounds=build/bench-sounds
mkdir -p "$sounds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v sox >/dev/null || { echo "sox is needed to make the sounds (scripts/setup.sh installs it)" >&2; exit 1; }
have_ffmpeg=1
command -v ffmpeg >/dev/null || { have_ffmpeg=0; echo "(ffmpeg not installed: apt-get install ffmpeg to compare with it)"; }

# sound NAME SECONDS: a music-like mix over pink noise.
sound() {
  local file="$sounds/$1.wav"
  [ -f "$file" ] || sox -n -r 44100 -b 16 -c 1 "$file" synth "$2" \
    sine 200-8000 sine 1000 sine 3000 pinknoise remix 1,2,3,4 tremolo 0.5 60 vol 0.3 2>/dev/null
  echo "$file"
}

# Prints "<wall s> <user + system s> <peak RSS MB>" of one run of the command.
once() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f %.2f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$work/time"
}

tools=(ours_log ours_linear sox)
[ "$have_ffmpeg" = 1 ] && tools+=(ffmpeg)
run() {  # run TOOL FILE
  case "$1" in
    ours_log) once build/spectrogram "$2" "$work/log.png" --width 1024 --height 512 ;;
    ours_linear) once build/spectrogram "$2" "$work/linear.png" --width 1024 --height 512 --scale linear ;;
    sox) once sox "$2" -n spectrogram -x 1024 -y 513 -o "$work/sox.png" ;;
    ffmpeg) once ffmpeg -v error -y -i "$2" -lavfi showspectrumpic=s=1024x512 "$work/ffmpeg.png" ;;
  esac
}

# The machine's load, before and after: other work on the CPUs slows the
# multithreaded runs most.
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "threads: ${GRIDWAVE_THREADS:-all $(nproc) CPUs}; best of $repeat; wall s / CPU s / peak MB; load average $(load)"
printf "%-14s" sound; for t in "${tools[@]}"; do printf " %22s" "$t"; done; echo
for entry in "10min 600" "long ${LONG:-3600}"; do
  read -r name seconds <<<"$entry"
  file=$(sound "$name" "$seconds")
  declare -A best=() cpu=() mem=()
  for _ in $(seq "$repeat"); do
    for t in "${tools[@]}"; do
      read -r wall c m < <(run "$t" "$file")
      if [ -z "${best[$t]:-}" ] || awk -v a="$wall" -v b="${best[$t]}" 'BEGIN { exit !(a < b) }'; then
        best[$t]=$wall cpu[$t]=$c
      fi
      mem[$t]=$(awk -v a="$m" -v b="${mem[$t]:-0}" 'BEGIN { print (a > b ? a : b) }')
    done
  done
  printf "%-14s" "$name (${seconds}s)"
  for t in "${tools[@]}"; do printf " %22s" "${best[$t]} / ${cpu[$t]} / ${mem[$t]}"; done; echo
  unset best cpu mem
done
echo "load average after: $(load)"

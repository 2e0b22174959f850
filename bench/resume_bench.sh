#!/usr/bin/env bash
# A resumed run against the classes it has left, on this machine, in the
# same run of this script: 10 classes of 300 strings of 100-400 symbols,
# N = 8, M = 256, THREADS threads. trelm --resume is stopped once KILL_AT
# classes are in its journal (through the test hook TRELM_TEST_STOP_AT) and
# killed with SIGKILL; each round then times the run resumed from a copy of
# that journal against one trelm run on the same file left with only the
# strings of the classes missing from the journal (the others train no
# string), the two in alternating order; and, as the cost of keeping the
# journal, an uninterrupted run with --resume against one without. The
# resumed bytes are checked against an uninterrupted run. Medians of REPEATS
# rounds, with ranges, of the times, of their ratios and of the resumed
# run's extra seconds, in wall seconds and in CPU seconds (user and system,
# which a busy machine disturbs less).
#
# Usage: resume_bench.sh TRELM TRELM_GEN [REPEATS] [THREADS] [KILL_AT]
# Exits with status 1 when a resumed model file differs.
set -euo pipefail
source "$(dirname "$0")/timing.sh"

trelm=$1
trelm_gen=$2
repeats=${3:-3}
threads=${4:-1}
kill_at=${5:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TRELM_THREADS=$threads
options=(-s 8 -n 256)

"$trelm_gen" -c 10 -k 300 -K 300 -l 100 -L 400 -s 8 -n 256 -S 7 "$work/ten.seq"
"$trelm" "${options[@]}" "$work/ten.seq" "$work/reference.mod" 2>/dev/null

# The journal of a run killed with KILL_AT classes in it.
TRELM_TEST_STOP_AT=journal-add:$kill_at "$trelm" --resume "${options[@]}" "$work/ten.seq" \
  "$work/m.mod" 2>/dev/null &
pid=$!
until [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" = T ]; do
  kill -0 "$pid" 2>/dev/null || { echo "the run ended before its stop" >&2; exit 1; }
  sleep 0.01
done
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
cp "$work/m.mod.journal" "$work/killed.journal"
done_classes=$(grep -a '^class [0-9]* [0-9]* [0-9]* [0-9]* [0-9a-f]*$' "$work/killed.journal" |
  cut -d' ' -f2 | tr '\n' ' ')
# The same file with the strings of the journaled classes left out.
awk -v done="$done_classes" 'BEGIN { split(done, d, " "); for (i in d) skip[d[i]] = 1 }
  !($2 in skip)' "$work/ten.seq" >"$work/left.seq"

resumed() {
  cp "$work/killed.journal" "$work/m.mod.journal"
  timed_run /dev/null "$trelm" --resume "${options[@]}" "$work/ten.seq" "$work/m.mod" 2>/dev/null
}
left() { timed_run /dev/null "$trelm" "${options[@]}" "$work/left.seq" "$work/left.mod" 2>/dev/null; }
journaled() {
  rm -f "$work/j.mod.journal"
  timed_run /dev/null "$trelm" --resume "${options[@]}" "$work/ten.seq" "$work/j.mod" 2>/dev/null
}
plain() { timed_run /dev/null "$trelm" "${options[@]}" "$work/ten.seq" "$work/p.mod" 2>/dev/null; }

status=0
declare -a wall_r=() wall_l=() cpu_r=() cpu_l=() ratio=() cpu_ratio=() extra=()
declare -a wall_j=() wall_p=() cpu_j=() cpu_p=() j_ratio=() j_cpu_ratio=()
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
for ((round = 0; round < repeats; ++round)); do
  if ((round % 2 == 0)); then
    read -r wr cr <<<"$(resumed)"
    read -r wl cl <<<"$(left)"
    read -r wj cj <<<"$(journaled)"
    read -r wp cp <<<"$(plain)"
  else
    read -r wl cl <<<"$(left)"
    read -r wr cr <<<"$(resumed)"
    read -r wp cp <<<"$(plain)"
    read -r wj cj <<<"$(journaled)"
  fi
  cmp -s "$work/m.mod" "$work/reference.mod" || { echo "  resumed bytes differ"; status=1; }
  cmp -s "$work/j.mod" "$work/reference.mod" || { echo "  journaled bytes differ"; status=1; }
  wall_r+=("$wr") cpu_r+=("$cr") wall_l+=("$wl") cpu_l+=("$cl")
  ratio+=("$(ratio_of "$wr" "$wl")") cpu_ratio+=("$(ratio_of "$cr" "$cl")")
  extra+=("$(awk -v a="$wr" -v b="$wl" 'BEGIN { printf "%.3f", a - b }')")
  wall_j+=("$wj") cpu_j+=("$cj") wall_p+=("$wp") cpu_p+=("$cp")
  j_ratio+=("$(ratio_of "$wj" "$wp")") j_cpu_ratio+=("$(ratio_of "$cj" "$cp")")
  echo "  round $round: resumed $wr s ($cr CPU), left classes $wl s ($cl CPU);" \
    "with a journal $wj s, without $wp s"
done
echo "resume after a kill at $kill_at of 10 classes (classes $done_classes journaled)," \
  "$threads threads, $repeats rounds ($(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "  resumed run: $(median_range "${wall_r[@]}") s, CPU $(median_range "${cpu_r[@]}") s"
echo "  the classes left, alone: $(median_range "${wall_l[@]}") s, CPU $(median_range "${cpu_l[@]}") s"
echo "  resumed / left: wall $(median_range "${ratio[@]}"), CPU $(median_range "${cpu_ratio[@]}")"
echo "  resumed - left: $(median_range "${extra[@]}") s"
echo "  uninterrupted, with a journal: $(median_range "${wall_j[@]}") s," \
  "CPU $(median_range "${cpu_j[@]}") s"
echo "  uninterrupted, without: $(median_range "${wall_p[@]}") s, CPU $(median_range "${cpu_p[@]}") s"
echo "  with / without a journal: wall $(median_range "${j_ratio[@]}")," \
  "CPU $(median_range "${j_cpu_ratio[@]}")"
exit "$status"

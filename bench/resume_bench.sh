#!/usr/bin/env bash
# A resumed run against the classes it has left, on this machine, in the
# same run of this script: 10 classes of 300 strings of 100-400 symbols,
# N = 8, M = 256, THREADS threads. Each round runs trelm --resume, kills it
# with SIGKILL once its journal holds KILL_AT classes, and times the run
# resumed from the journal against one trelm run on the same file left with
# only the strings of the classes missing from the journal (the others train
# no string). The resumed bytes are checked against an uninterrupted run.
# Medians of REPEATS rounds, with ranges, of both times and of their ratio,
# in wall seconds and in CPU seconds (user and system, which a busy machine
# disturbs less).
#
# Usage: resume_bench.sh TRELM TRELM_GEN [REPEATS] [THREADS] [KILL_AT]
# Exits with status 1 when a resumed model file differs.
set -euo pipefail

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

seconds() { awk -v ns=$(($2 - $1)) 'BEGIN { printf "%.3f", ns / 1e9 }'; }
now() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f-%.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
# The classes whose entries the journal holds (its entries' first lines).
journaled() { grep -a '^class [0-9]* [0-9]* [0-9]* [0-9]* [0-9a-f]*$' "$1" 2>/dev/null | cut -d' ' -f2 || true; }

status=0
for name in resumed left ratio cpu_resumed cpu_left cpu_ratio; do : >"$work/$name"; done
for ((round = 0; round < repeats; ++round)); do
  rm -f "$work/m.mod" "$work/m.mod.journal"
  "$trelm" --resume "${options[@]}" "$work/ten.seq" "$work/m.mod" 2>/dev/null &
  pid=$!
  until [ "$(journaled "$work/m.mod.journal" | wc -l)" -ge "$kill_at" ]; do sleep 0.01; done
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  done_classes=$(journaled "$work/m.mod.journal" | tr '\n' ' ')
  # The same file with the strings of the journaled classes left out.
  awk -v done="$done_classes" 'BEGIN { split(done, d, " "); for (i in d) skip[d[i]] = 1 }
    !($2 in skip)' "$work/ten.seq" >"$work/left.seq"
  start=$(now)
  /usr/bin/time -f "%U %S" -o "$work/cpu_a" "$trelm" --resume "${options[@]}" "$work/ten.seq" \
    "$work/m.mod" 2>/dev/null
  middle=$(now)
  /usr/bin/time -f "%U %S" -o "$work/cpu_b" "$trelm" "${options[@]}" "$work/left.seq" \
    "$work/left.mod" 2>/dev/null
  end=$(now)
  cpu_a=$(awk '{ print $1 + $2 }' "$work/cpu_a")
  cpu_b=$(awk '{ print $1 + $2 }' "$work/cpu_b")
  echo "$cpu_a" >>"$work/cpu_resumed"
  echo "$cpu_b" >>"$work/cpu_left"
  awk -v a="$cpu_a" -v b="$cpu_b" 'BEGIN { printf "%.4f\n", a / b }' >>"$work/cpu_ratio"
  resumed=$(seconds "$start" "$middle")
  left=$(seconds "$middle" "$end")
  echo "$resumed" >>"$work/resumed"
  echo "$left" >>"$work/left"
  awk -v a="$resumed" -v b="$left" 'BEGIN { printf "%.4f\n", a / b }' >>"$work/ratio"
  cmp -s "$work/m.mod" "$work/reference.mod" || { echo "  round $round: resumed bytes differ"; status=1; }
  echo "  round $round: journal held classes $done_classes; resumed $resumed s, left classes $left s"
done
echo "resume after a kill at $kill_at of 10 classes, $threads threads, $repeats rounds ($(nproc) processors)"
echo "  resumed run: $(median <"$work/resumed") s"
echo "  the classes left, alone: $(median <"$work/left") s"
echo "  resumed / left: $(median <"$work/ratio")"
echo "  CPU seconds: resumed $(median <"$work/cpu_resumed"), left $(median <"$work/cpu_left"), ratio $(median <"$work/cpu_ratio")"
exit "$status"

#!/usr/bin/env bash
# Thread scaling of whole training runs, each thread count against one
# thread in the same round: wall time, CPU seconds (user + system) and peak
# memory. Inputs: 10 classes of 300 strings, one class of 300 strings (both
# N = 5, M = 64, threshold 0.0001) and one class of 2000 strings of 100..400
# symbols (N = 8, M = 256) trained to the default threshold. Every thread count must write
# the same model file and the same bytes on both streams as one thread.
#
# Usage: threads_bench.sh TRELM TRELM_GEN [ROUNDS [THREADS...]]
#   ROUNDS   rounds of every run (default 3); medians and ranges are printed
#   THREADS  thread counts besides 1 (default 4 8 15)
# Exits with status 1 when the outputs differ.
set -euo pipefail

trelm=$1
trelm_gen=$2
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(4 8 15)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$trelm_gen" -c 10 -k 300 -K 300 -l 60 -L 200 -s 5 -n 64 -S 3 "$work/ten.seq"
"$trelm_gen" -c 1 -k 300 -K 300 -l 60 -L 200 -s 5 -n 64 -S 3 "$work/c300.seq"
"$trelm_gen" -c 1 -k 2000 -K 2000 -l 100 -L 400 -s 8 -n 256 -S 7 "$work/b1.seq"

# One training run of input $1 on $2 threads: prints "wall cpu peak_kib";
# its outputs go to $work/$1.$2.{mod,out,err}.
run() {
  local options
  case $1 in
    b1) options=(-s 8 -n 256) ;;
    *) options=(-s 5 -n 64 -e 0.0001) ;;
  esac
  TRELM_THREADS=$2 /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
    "$trelm" "${options[@]}" "$work/$1.seq" "$work/$1.$2.mod" >"$work/$1.$2.out" 2>"$work/$1.$2.err"
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}

# Median and range of the numbers on standard input.
summary() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%6.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

status=0
echo "training runs; $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ratios of each round against one thread in the same round; median (range) of $rounds rounds"
for input in ten c300 b1; do
  case $input in
    ten) echo "10 classes x 300 strings, N = 5, M = 64:" ;;
    c300) echo "1 class of 300 strings, N = 5, M = 64:" ;;
    b1) echo "1 class of 2000 strings of 100..400 symbols, N = 8, M = 256:" ;;
  esac
  : >"$work/rows"
  for ((r = 1; r <= rounds; ++r)); do
    read -r wall1 cpu1 peak1 <<<"$(run "$input" 1)"
    echo "1 $wall1 1 1 $peak1" >>"$work/rows"
    for t in "${counts[@]}"; do
      read -r wall cpu peak <<<"$(run "$input" "$t")"
      awk -v t="$t" -v w1="$wall1" -v c1="$cpu1" -v w="$wall" -v c="$cpu" -v p="$peak" \
        -v p1="$peak1" 'BEGIN { printf "%d %.3f %.3f %.3f %d %d\n", t, w, w1 / w, c / c1, p, p - p1 }' \
        >>"$work/rows"
      for part in mod out err; do
        if ! cmp -s "$work/$input.1.$part" "$work/$input.$t.$part"; then
          echo "  outputs differ: $input, $t threads, .$part"
          status=1
        fi
      done
    done
  done
  printf "  1 thread: %s s\n" "$(awk '$1 == 1 { print $2 }' "$work/rows" | summary)"
  for t in "${counts[@]}"; do
    printf "  %2d threads: speed-up %s, CPU seconds x%s, peak %s MB more than 1 thread\n" "$t" \
      "$(awk -v t="$t" '$1 == t { print $3 }' "$work/rows" | summary)" \
      "$(awk -v t="$t" '$1 == t { print $4 }' "$work/rows" | summary)" \
      "$(awk -v t="$t" '$1 == t { print $6 / 1024 }' "$work/rows" | summary)"
  done
done
[ "$status" -eq 0 ] && echo "identical outputs on every thread count: yes"
exit "$status"

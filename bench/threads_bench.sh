#!/usr/bin/env bash
# Thread scaling of whole training runs: a 10-class run and a run of one
# large class, each on 1 thread and on 8 (TRELM_THREADS), timed in the same
# run of this script. Also checks that both thread counts write the same
# model file and the same bytes on both streams.
#
# Usage: threads_bench.sh TRELM TRELM_GEN
# Exits with status 1 when the outputs differ.
set -euo pipefail

trelm=$1
trelm_gen=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$trelm_gen" -c 10 -k 300 -K 300 -l 60 -L 200 -s 5 -n 64 -S 3 "$work/ten.seq"
"$trelm_gen" -c 1 -k 3000 -K 3000 -l 60 -L 200 -s 5 -n 64 -S 4 "$work/one.seq"

# Seconds of one training run of $1 on $2 threads; its outputs go to
# $work/$1.$2.{mod,out,err}.
run() {
  local start end
  start=$(date +%s%N)
  TRELM_THREADS=$2 "$trelm" -s 5 -n 64 -e 0.0001 "$work/$1.seq" "$work/$1.$2.mod" \
    >"$work/$1.$2.out" 2>"$work/$1.$2.err"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

status=0
echo "training runs, threshold 0.0001, N = 5, M = 64 ($(nproc) processors available)"
for input in ten one; do
  one=$(run "$input" 1)
  eight=$(run "$input" 8)
  case $input in
    ten) label="10 classes x 300 strings" ;;
    one) label="1 class of 3000 strings " ;;
  esac
  awk -v label="$label" -v one="$one" -v eight="$eight" 'BEGIN {
    printf "  %s: 1 thread %7.2f s, 8 threads %6.2f s, %.2f times faster\n", label, one, eight,
      one / eight
  }'
  for part in mod out err; do
    if ! cmp -s "$work/$input.1.$part" "$work/$input.8.$part"; then
      echo "  outputs differ: $input .$part"
      status=1
    fi
  done
done
[ "$status" -eq 0 ] && echo "  identical outputs for 1 and 8 threads: yes"
exit "$status"

#!/usr/bin/env bash
# Wall time of whole selections (trelm-select with -o) on 1 thread and on
# every processor (TRELM_THREADS), the two run in turn REPEATS times; prints
# each thread count's median with its range, and the ratio of the medians.
# Also checks that both thread counts write the same model file and the
# same table (all but its seconds column).
#
# Usage: select_bench.sh TRELM_SELECT TRELM_GEN [REPEATS]
# Exits with status 1 when the outputs differ.
set -euo pipefail
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"

select=$1
trelm_gen=$2
repeats=${3:-5}
all=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A set like the README's selection example, and one twice its size with longer strings.
"$trelm_gen" -c 10 -k 80 -K 80 -l 15 -L 60 -s 8 -n 12 -S 7 "$work/recipe.seq"
"$trelm_gen" -c 10 -k 160 -K 160 -l 30 -L 120 -s 8 -n 12 -S 8 "$work/large.seq"

# Seconds of one selection of $1 on $2 threads; its outputs go to
# $work/$1.$2.{mod,out}.
run() {
  local start end
  start=$(date +%s%N)
  TRELM_THREADS=$2 "$select" -s 2-12 -r 1,3 -n 12 -o "$work/$1.$2.mod" "$work/$1.seq" \
    >"$work/$1.$2.out" 2>/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

# The median, least and greatest of the numbers on standard input.
summary() {
  local values
  mapfile -t values
  stats "${values[@]}"
  echo
}

# The table without its last column, the seconds.
table() {
  awk '$1 ~ /^[0-9]/ || $1 == "states" { $NF = "" } { print }' "$1"
}

status=0
echo "selections -s 2-12 -r 1,3 -n 12, 5 folds, with -o ($all processors available," \
  "$repeats runs each)"
for input in recipe large; do
  : >"$work/one.times"
  : >"$work/all.times"
  for _ in $(seq "$repeats"); do
    run "$input" 1 >>"$work/one.times"
    run "$input" "$all" >>"$work/all.times"
  done
  read -r one one_low one_high < <(summary <"$work/one.times")
  read -r many many_low many_high < <(summary <"$work/all.times")
  strings=$(wc -l <"$work/$input.seq")
  awk -v label="$input ($strings strings)" -v one="$one" -v lo1="$one_low" -v hi1="$one_high" \
    -v many="$many" -v lo="$many_low" -v hi="$many_high" -v all="$all" 'BEGIN {
    printf "  %-22s 1 thread %7.2f s (%.2f-%.2f), %d threads %6.2f s (%.2f-%.2f), %.1f times faster\n",
      label, one, lo1, hi1, all, many, lo, hi, one / many
  }'
  if ! cmp -s "$work/$input.1.mod" "$work/$input.$all.mod" ||
    ! cmp -s <(table "$work/$input.1.out") <(table "$work/$input.$all.out"); then
    echo "  outputs differ: $input"
    status=1
  fi
  grep '^chosen' "$work/$input.1.out" | sed 's/^/  /'
done
[ "$status" -eq 0 ] && echo "  identical outputs for 1 and $all threads: yes"
exit "$status"

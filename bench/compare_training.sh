#!/usr/bin/env bash
# Runs two training_bench binaries in turn, RUNS times each (A B A B ...),
# and prints for every timed figure the median of each and the median and
# spread of the pair-by-pair ratio new / old.
#   bench/compare_training.sh OLD_BINARY NEW_BINARY [RUNS]
set -eu
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"
old=$1
new=$2
runs=${3:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
i=0
while [ "$i" -lt "$runs" ]; do
  "$old" >"$out/old.$i" || true
  "$new" >"$out/new.$i" || true
  i=$((i + 1))
done
# One line per figure and run: "<workload> <figure> <milliseconds>".
figures() {
  awk '
    /^workload/ { w = $2 }
    /fast accumulation:/ { print w, "pass", $(NF - 1) }
    /one pass on [0-9]+ threads:/ { print w, "threads", $6 }
    /four-lane AVX2 floor:/ { gsub(/\)/, "", $NF); print w, "floor_ratio", $NF }
    /^  kernel / { print w, $2 "_" $3, $(NF - 1) }
  ' "$1"
}
i=0
while [ "$i" -lt "$runs" ]; do
  figures "$out/old.$i" | sed "s/^/old $i /" >>"$out/all"
  figures "$out/new.$i" | sed "s/^/new $i /" >>"$out/all"
  i=$((i + 1))
done
printf "%-24s %18s %18s %26s\n" figure "old median (min)" "new median (min)" \
  "new/old median (min..max)"
# Each figure's values of the runs that have it in both binaries.
awk '{ print $3 "_" $4 }' "$out/all" | sort -u | while read -r key; do
  old_values=() new_values=() ratios=()
  for ((run = 0; run < runs; ++run)); do
    o=$(awk -v r="$run" -v k="$key" '$1 == "old" && $2 == r && $3 "_" $4 == k { print $5 }' "$out/all")
    n=$(awk -v r="$run" -v k="$key" '$1 == "new" && $2 == r && $3 "_" $4 == k { print $5 }' "$out/all")
    [ -n "$o" ] && [ -n "$n" ] || continue
    old_values+=("$o") new_values+=("$n")
    ratios+=("$(awk -v o="$o" -v n="$n" 'BEGIN { printf "%.6f", n / o }')")
  done
  [ "${#ratios[@]}" -gt 0 ] || continue
  read -r om olo _ <<<"$(stats "${old_values[@]}")"
  read -r nm nlo _ <<<"$(stats "${new_values[@]}")"
  read -r rm rlo rhi <<<"$(stats "${ratios[@]}")"
  printf "%-24s %9s (%6s) %9s (%6s) %8s (%s..%s)\n" "${key/_/ }" "$om" "$olo" "$nm" "$nlo" "$rm" "$rlo" "$rhi"
done

#!/bin/sh
# Runs two training_bench binaries in turn, RUNS times each (A B A B ...),
# and prints for every timed figure the median of each and the median and
# spread of the pair-by-pair ratio new / old.
#   bench/compare_training.sh OLD_BINARY NEW_BINARY [RUNS]
set -eu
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
awk '
  function median(list, n,   i, j, t, a) {
    split(list, a, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function lowest(list,   a, n, i, m) { n = split(list, a, " "); m = a[1]; for (i = 2; i <= n; ++i) if (a[i] < m) m = a[i]; return m }
  function highest(list,   a, n, i, m) { n = split(list, a, " "); m = a[1]; for (i = 2; i <= n; ++i) if (a[i] > m) m = a[i]; return m }
  { key = $3 " " $4; value[$1, $2, key] = $5; keys[key] = 1; runs[$2] = 1 }
  END {
    for (key in keys) {
      o = ""; n = ""; r = ""; count = 0
      for (run in runs) {
        if (((("old", run, key) in value)) && ((("new", run, key) in value))) {
          o = o " " value["old", run, key]; n = n " " value["new", run, key]
          r = r " " value["new", run, key] / value["old", run, key]; ++count
        }
      }
      if (count == 0) continue
      printf "%-24s %9.4g (%6.4g) %9.4g (%6.4g) %8.3f (%.3f..%.3f)\n", key, median(o, count),
             lowest(o), median(n, count), lowest(n), median(r, count), lowest(r), highest(r)
    }
  }' "$out/all" | sort

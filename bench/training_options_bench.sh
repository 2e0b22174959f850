#!/usr/bin/env bash
# Figures of trelm's long training options, each run REPEATS times, medians
# with their ranges:
#  - --trained-only on a set whose labels are 10, 20, ..., 120: held-out
#    accuracy against the same set relabelled 1..12 and against today's
#    records for every label, and whether trelm-score warns of classes
#    that cannot be told apart;
#  - --min-gain on 10 classes at N = 8, M = 256 with -e 0.001 (which runs
#    most classes to the cap): wall time against the default -e and held-out
#    accuracy;
#  - --init: trelm-select -s 4-8 with random initialisation alone and with
#    random,segmental on two generated sets and the example data; held-out
#    accuracy of the chosen models, the choice, and the training seconds of
#    the random and the segmental candidates.
#
# Usage: training_options_bench.sh TRELM TRELM_SCORE TRELM_SELECT TRELM_GEN [REPEATS]
set -euo pipefail
# shellcheck source=bench/timing.sh
source "$(dirname "$0")/timing.sh"

trelm=$1
score=$2
select=$3
gen=$4
repeats=${5:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seconds of one command, its output to $work/last.out.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >"$work/last.out" 2>"$work/last.err"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

# "median (least-greatest)" of the numbers on standard input.
summary() {
  local values
  mapfile -t values
  printf '%s' "$(median_range "${values[@]}")"
}

# The accuracy in percent that trelm-score gives models $1 on strings $2.
accuracy() {
  "$score" "$1" "$2" 2>/dev/null | sed -n 's/^recognised correctly: .*(\([0-9.]*\)%)$/\1/p'
}

times_ten() { awk '{ $2 = $2 * 10; print }' "$1"; }

echo "== --trained-only: labels 10, 20, ..., 120"
"$gen" -c 12 -k 30 -K 40 -l 15 -L 50 -s 6 -n 16 -S 5 "$work/dense.seq"
"$gen" -c 12 -k 30 -K 40 -l 15 -L 50 -s 6 -n 16 -S 5 -d 1 "$work/dense-test.seq"
times_ten "$work/dense.seq" >"$work/sparse.seq"
times_ten "$work/dense-test.seq" >"$work/sparse-test.seq"
"$trelm" -s 6 -n 16 "$work/dense.seq" "$work/dense.mod" 2>/dev/null
"$trelm" -s 6 -n 16 "$work/sparse.seq" "$work/today.mod" 2>/dev/null
"$trelm" -s 6 -n 16 --trained-only "$work/sparse.seq" "$work/trained.mod" 2>/dev/null
echo "  relabelled 1..12:        $(accuracy "$work/dense.mod" "$work/dense-test.seq")%" \
  "($(grep -c Model_ID "$work/dense.mod") records)"
echo "  every label (today):     $(accuracy "$work/today.mod" "$work/sparse-test.seq")%" \
  "($(grep -c Model_ID "$work/today.mod") records)"
echo "  --trained-only:          $(accuracy "$work/trained.mod" "$work/sparse-test.seq")%" \
  "($(grep -c Model_ID "$work/trained.mod") records)"
warning=$("$score" "$work/today.mod" "$work/sparse-test.seq" 2>&1 >/dev/null | cut -c1-60)
echo "  trelm-score on today's records: ${warning:-no warning}..."
echo "  trelm-score on --trained-only's: $("$score" "$work/trained.mod" "$work/sparse-test.seq" \
  2>&1 >/dev/null | wc -l) warning lines"

echo "== --min-gain: 10 classes, N = 8, M = 256 ($repeats runs each)"
for shape in "-l 40 -L 120" "-l 9 -L 16"; do
  # shellcheck disable=SC2086
  "$gen" -c 10 -k 200 -K 200 $shape -s 8 -n 256 -S 7 "$work/m.seq"
  # shellcheck disable=SC2086
  "$gen" -c 10 -k 200 -K 200 $shape -s 8 -n 256 -S 7 -d 1 "$work/m-test.seq"
  echo "  strings of $shape symbols:"
  for opt in "" "-e 0.001" "-e 0.001 --min-gain 0.0001" "-e 0.001 --min-gain 0.001"; do
    : >"$work/times"
    for _ in $(seq "$repeats"); do
      # shellcheck disable=SC2086
      seconds "$trelm" -s 8 -n 256 $opt "$work/m.seq" "$work/m.mod" >>"$work/times"
    done
    capped=$(grep -c "without converging" "$work/last.err" || true)
    printf "    %-28s %s s, held-out %s%%, %s classes at the cap\n" "${opt:-default -e 0.01}" \
      "$(summary <"$work/times")" "$(accuracy "$work/m.mod" "$work/m-test.seq")" "$capped"
  done
done

echo "== --init: trelm-select -s 4-8, 5 folds, -o, then trelm-score on a fresh draw"
"$gen" -c 10 -k 120 -K 120 -l 15 -L 60 -s 8 -n 12 -S 7 "$work/digits.seq"
"$gen" -c 10 -k 120 -K 120 -l 15 -L 60 -s 8 -n 12 -S 7 -d 1 "$work/digits-test.seq"
"$gen" -c 5 -k 20 -K 30 -l 8 -L 20 -s 5 -n 32 -S 8 "$work/short.seq"
"$gen" -c 5 -k 20 -K 30 -l 8 -L 20 -s 5 -n 32 -S 8 -d 1 "$work/short-test.seq"
cp "$here/../examples/words.seq" "$work/words.seq"
"$gen" -c 10 -k 30 -K 60 -l 20 -L 120 -s 5 -n 64 -S 1997 -d 1 "$work/words-test.seq"
for set in digits:12 short:32 words:64; do
  name=${set%%:*}
  symbols=${set##*:}
  echo "  $name ($(wc -l <"$work/$name.seq") strings, M = $symbols):"
  for inits in random random,segmental; do
    : >"$work/times"
    for _ in $(seq "$repeats"); do
      seconds "$select" -s 4-8 -n "$symbols" --init "$inits" -o "$work/$name.mod" \
        "$work/$name.seq" >>"$work/times"
    done
    chosen=$(grep '^chosen' "$work/last.out" | sed 's/^chosen: //')
    # The seconds column of the table: random rows and segmental rows apart.
    read -r random_s segmental_s < <(awk '$1 ~ /^[0-9]+$/ {
        if ($3 == "segmental") s += $NF; else r += $NF }
      END { printf "%.2f %.2f\n", r, s }' "$work/last.out")
    printf "    %-18s wall %s s, held-out %s%%, chosen %s; model seconds random %s, segmental %s\n" \
      "$inits" "$(summary <"$work/times")" "$(accuracy "$work/$name.mod" "$work/$name-test.seq")" \
      "$chosen" "$random_s" "$segmental_s"
  done
done
echo "(up to eight engineers build and test on this machine meanwhile: figures are noisy)"

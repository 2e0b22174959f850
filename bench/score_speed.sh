#!/usr/bin/env bash
# Times whole trelm-score -l runs, reading included, on the benchmark
# workload (10 models of 8 states over 256 symbols, 20,000 strings of
# 100-400 symbols): an older binary and a newer one on one thread and on
# every thread, in turn in each round so that all see the same load; then
# both again beside `busy` processes that the script starts and stops
# itself. Prints the median,
# fastest and slowest wall seconds and the median CPU seconds (user +
# system) of each, and the ratios of the rounds' own pairs (median and
# range). First checks that both binaries write the same bytes (both
# streams and the exit status) for every report option on one thread and
# on every thread, and every timed run is checked against them too.
# Usage: score_speed.sh old_trelm-score new_trelm-score trelm_score_bench [rounds] [threads] [busy]
set -euo pipefail
source "$(dirname "$0")/timing.sh"
if [ $# -lt 3 ]; then
  echo "Usage: $0 old_trelm-score new_trelm-score trelm_score_bench [rounds] [threads] [busy]" >&2
  exit 1
fi
old=$1 new=$2 bench=$3 rounds=${4:-5} threads=${5:-$(nproc)} busy=${6:-2}
work=$(mktemp -d)
trap 'stop_busy; rm -rf "$work"' EXIT
"$bench" -w "$work"
models=$work/models.txt test=$work/test.seq

# Both streams and the exit status of one run, into $work/<name>.
capture() {
  local name=$1 count=$2 binary=$3
  shift 3
  local status=0
  TRELM_THREADS=$count "$binary" "$@" "$models" "$test" > "$work/$name.out" 2> "$work/$name.err" ||
    status=$?
  echo "$status" > "$work/$name.status"
}
same_run() {
  cmp -s "$work/$1.out" "$work/$2.out" && cmp -s "$work/$1.err" "$work/$2.err" &&
    cmp -s "$work/$1.status" "$work/$2.status"
}
# Every form on 1 and on `threads` threads gives the same bytes; the forms
# whose text has not changed since the older binary give its bytes too (the
# text list of --posteriors has gained its header line, and --format tsv
# writes one table).
option_sets=("-l" "-v" "--runner-up" "--posteriors" "--reject -5.6 -v" "--format tsv -v --runner-up"
  "--format json -v --posteriors" "--format tsv --reject -5.6 --posteriors" "")
unchanged=("-l" "-v" "--runner-up" "--reject -5.6 -v" "--format json -v --posteriors" "")
for options in "${option_sets[@]}"; do
  # shellcheck disable=SC2086 # the options are words
  capture reference 1 "$new" $options
  for count in 1 "$threads"; do
    # shellcheck disable=SC2086
    capture check "$count" "$new" $options
    same_run check reference || {
      echo "new binary on $count threads differs for options '$options'" >&2
      exit 1
    }
  done
done
for options in "${unchanged[@]}"; do
  # shellcheck disable=SC2086
  capture reference 1 "$old" $options
  # shellcheck disable=SC2086
  capture check 1 "$new" $options
  same_run check reference || {
    echo "new binary differs from the older one for options '$options'" >&2
    exit 1
  }
done
capture reference 1 "$old" -l

# One timed run: "wall cpu" seconds; its bytes checked.
timed() {
  local count=$1 binary=$2 times
  times=$(timed_run "$work/timed.out" env TRELM_THREADS="$count" "$binary" -l "$models" "$test" \
    2> "$work/timed.err")
  echo 0 > "$work/timed.status"
  same_run timed reference || {
    echo "$binary on $count threads differs from the reference" >&2
    exit 1
  }
  echo "$times"
}

# Legs: name, thread count, binary, whether it runs beside the busy processes.
legs=("old, 1 thread|1|$old|0" "new, 1 thread|1|$new|0" "old, $threads threads|$threads|$old|0"
  "new, $threads threads|$threads|$new|0" "old, 1 thread, $busy busy|1|$old|1"
  "new, 1 thread, $busy busy|1|$new|1" "old, $threads threads, $busy busy|$threads|$old|1"
  "new, $threads threads, $busy busy|$threads|$new|1")
declare -A wall cpu
for phase in 0 1; do
  if [ "$phase" = 1 ]; then
    start_busy "$busy"
    sleep 0.5
  fi
  for ((r = 0; r < rounds; r++)); do
    for leg in "${legs[@]}"; do
      IFS='|' read -r name count binary beside <<< "$leg"
      [ "$beside" = "$phase" ] || continue
      read -r w c <<< "$(timed "$count" "$binary")"
      wall[$name]+="$w " cpu[$name]+="$c "
    done
  done
  stop_busy
done

# median min max of the ratios a_r / b_r of two lists of one round each
ratios() {
  local -a a b
  read -r -a a <<< "$1"
  read -r -a b <<< "$2"
  local -a q=()
  for ((r = 0; r < ${#a[@]}; r++)); do q+=("$(echo "${a[r]} / ${b[r]}" | bc -l)"); done
  stats "${q[@]}"
}
symbols=$(awk '{n += $1} END {print n * 10}' "$test")
echo "trelm-score -l, 10 models (N = 8, M = 256), 20,000 strings of 100-400 symbols, reading included;"
echo "$rounds rounds, $(nproc) processors"
printf '%-30s %9s %9s %9s %10s %14s\n' run "median s" "min s" "max s" "CPU s" "M sym-models/s"
for leg in "${legs[@]}"; do
  IFS='|' read -r name _ <<< "$leg"
  # shellcheck disable=SC2086 # the lists are words
  read -r m lo hi <<< "$(stats ${wall[$name]})"
  # shellcheck disable=SC2086
  read -r c _ <<< "$(stats ${cpu[$name]})"
  printf '%-30s %9s %9s %9s %10s %14.1f\n' "$name" "$m" "$lo" "$hi" "$c" \
    "$(echo "$symbols / $m / 1000000" | bc -l)"
done
# A ratio of two legs' wall seconds, or of their CPU seconds with "cpu".
ratio_line() {
  if [ "${4:-}" = cpu ]; then
    read -r m lo hi <<< "$(ratios "${cpu[$2]}" "${cpu[$3]}")"
  else
    read -r m lo hi <<< "$(ratios "${wall[$2]}" "${wall[$3]}")"
  fi
  printf '%-46s %.2f (range %.2f-%.2f)\n' "$1:" "$m" "$lo" "$hi"
}
ratio_line "old / new, 1 thread" "old, 1 thread" "new, 1 thread"
ratio_line "old / new, $threads threads" "old, $threads threads" "new, $threads threads"
ratio_line "old / new, 1 thread, $busy busy" "old, 1 thread, $busy busy" "new, 1 thread, $busy busy"
ratio_line "old / new, $threads threads, $busy busy" "old, $threads threads, $busy busy" \
  "new, $threads threads, $busy busy"
ratio_line "new 1 thread / $threads threads" "new, 1 thread" "new, $threads threads"
ratio_line "new 1 thread / $threads threads, $busy busy" "new, 1 thread, $busy busy" \
  "new, $threads threads, $busy busy"
ratio_line "CPU s, $threads threads / 1 thread" "new, $threads threads" "new, 1 thread" cpu
ratio_line "CPU s, $threads threads / 1 thread, $busy busy" "new, $threads threads, $busy busy" \
  "new, 1 thread, $busy busy" cpu
echo "every run wrote the reference's bytes (${#option_sets[@]} option sets checked on 1 and $threads threads)"

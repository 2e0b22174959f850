#!/usr/bin/env bash
# Times whole trelm-align runs against trelm-score runs on the scorer's
# benchmark workload (10 models of 8 states over 256 symbols, 20,000
# strings of 100-400 symbols): trelm-score, trelm-align (own class) and
# trelm-align -r (recognised class), run in turn so that all see the same
# load, on one thread and on `threads`. Prints each one's median, fastest
# and slowest, and the median and range of the pairwise ratios to
# trelm-score of the same round.
# Usage: align_speed.sh trelm-score trelm-align trelm_score_bench [repetitions] [threads]
set -euo pipefail
source "$(dirname "$0")/timing.sh"
if [ $# -lt 3 ]; then
  echo "Usage: $0 trelm-score trelm-align trelm_score_bench [repetitions] [threads]" >&2
  exit 1
fi
score=$1 align=$2 bench=$3 reps=${4:-5} threads=${5:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" -w "$work"

# Seconds of one run of "$@", its output kept in $work/out.
seconds() { wall_seconds "$work/out" "$@" "$work/models.txt" "$work/test.seq"; }

printf '%-34s %9s %9s %9s %22s\n' run "median s" "min s" "max s" "ratio to score (range)"
for t in 1 "$threads"; do
  declare -a t_score=() t_own=() t_rec=() r_own=() r_rec=()
  for ((r = 0; r < reps; r++)); do
    s=$(TRELM_THREADS=$t seconds "$score")
    o=$(TRELM_THREADS=$t seconds "$align")
    c=$(TRELM_THREADS=$t seconds "$align" -r)
    t_score+=("$s") t_own+=("$o") t_rec+=("$c")
    r_own+=("$(echo "$o / $s" | bc -l)") r_rec+=("$(echo "$c / $s" | bc -l)")
  done
  row() {
    local name=$1
    shift
    read -r m lo hi <<< "$(stats "$@")"
    printf '%-34s %9s %9s %9s' "$name, $t threads" "$m" "$lo" "$hi"
  }
  row "trelm-score" "${t_score[@]}"; echo
  row "trelm-align" "${t_own[@]}"
  read -r m lo hi <<< "$(stats "${r_own[@]}")"; printf ' %10s (%s-%s)\n' "$m" "$lo" "$hi"
  row "trelm-align -r" "${t_rec[@]}"
  read -r m lo hi <<< "$(stats "${r_rec[@]}")"; printf ' %10s (%s-%s)\n' "$m" "$lo" "$hi"
done

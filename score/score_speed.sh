#!/usr/bin/env bash
# Times whole trelm-score runs on the benchmark workload (10 models of 8
# states over 256 symbols, 20,000 strings of 100-400 symbols): an older
# binary and a newer one on one thread, and the newer one on every thread,
# run in turn in the same session so that all see the same load. Prints the
# median, fastest and slowest of each and their ratios, and checks that
# every run writes the same bytes.
# Usage: score_speed.sh old_trelm-score new_trelm-score trelm_score_bench [repetitions] [threads]
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "Usage: $0 old_trelm-score new_trelm-score trelm_score_bench [repetitions] [threads]" >&2
  exit 1
fi
old=$1 new=$2 bench=$3 reps=${4:-5} threads=${5:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" -w "$work"

# Seconds of one run of "$@", its output kept in $work/out.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" -v "$work/models.txt" "$work/test.seq" > "$work/out"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

declare -a t_old t_one t_all
TRELM_THREADS=1 "$old" -v "$work/models.txt" "$work/test.seq" > "$work/reference"
for ((r = 0; r < reps; r++)); do
  t_old+=("$(TRELM_THREADS=1 seconds "$old")")
  cmp -s "$work/out" "$work/reference" || { echo "old run differs" >&2; exit 1; }
  t_one+=("$(TRELM_THREADS=1 seconds "$new")")
  cmp -s "$work/out" "$work/reference" || { echo "new run on 1 thread differs" >&2; exit 1; }
  t_all+=("$(TRELM_THREADS=$threads seconds "$new")")
  cmp -s "$work/out" "$work/reference" || { echo "new run on $threads threads differs" >&2; exit 1; }
done

# median min max of the arguments
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f", m, v[1], v[NR]}'; }
read -r m_old lo_old hi_old <<< "$(stats "${t_old[@]}")"
read -r m_one lo_one hi_one <<< "$(stats "${t_one[@]}")"
read -r m_all lo_all hi_all <<< "$(stats "${t_all[@]}")"
symbols=$(awk '{n += $1} END {print n * 10}' "$work/test.seq")
printf '%-28s %9s %9s %9s %18s\n' run "median s" "min s" "max s" "M symbol-models/s"
row() { printf '%-28s %9s %9s %9s %18.1f\n' "$1" "$2" "$3" "$4" "$(echo "$symbols / $2 / 1000000" | bc -l)"; }
row "old, 1 thread" "$m_old" "$lo_old" "$hi_old"
row "new, 1 thread" "$m_one" "$lo_one" "$hi_one"
row "new, $threads threads" "$m_all" "$lo_all" "$hi_all"
printf 'old / new on 1 thread: %.2f (range %.2f-%.2f)\n' "$(echo "$m_old / $m_one" | bc -l)" \
  "$(echo "$lo_old / $hi_one" | bc -l)" "$(echo "$hi_old / $lo_one" | bc -l)"
printf 'new 1 thread / %d threads: %.2f (range %.2f-%.2f)\n' "$threads" \
  "$(echo "$m_one / $m_all" | bc -l)" "$(echo "$lo_one / $hi_all" | bc -l)" \
  "$(echo "$hi_one / $lo_all" | bc -l)"
echo "every run wrote the same bytes ($reps repetitions)"

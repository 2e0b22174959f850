#!/usr/bin/env bash
# trelm-mpi against one trelm process, on this machine, in the same run of
# this script: 10 classes of workload (b) (2000 strings of 100-400 symbols
# each, N = 8, M = 256) on 4 ranks of 1 thread against 1 process of 1 thread
# and on 4 ranks of 3 threads against 1 process of 12 threads; and one class
# of workload (b) on 4 ranks of 1 thread against 1 process of 1 thread, with
# the start-up of 4 ranks (a run on a file of three strings) and its share
# of that run.
# Every configuration trains the same passes (the outputs are checked to be
# the same bytes). Each pair runs REPEATS times in turn; the medians of the
# times and of the ratios pair by pair are printed with their ranges.
#
# Usage: mpi_bench.sh TRELM TRELM_MPI TRELM_GEN [REPEATS] [MPIRUN]
# Exits with status 1 when the outputs differ.
set -euo pipefail
source "$(dirname "$0")/timing.sh"

trelm=$1
trelm_mpi=$2
trelm_gen=$3
repeats=${4:-3}
mpirun=${5:-mpirun}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

"$trelm_gen" -c 10 -k 2000 -K 2000 -l 100 -L 400 -s 8 -n 256 -S 7 "$work/ten.seq"
"$trelm_gen" -c 1 -k 2000 -K 2000 -l 100 -L 400 -s 8 -n 256 -S 7 "$work/one.seq"

# Seconds of one run; $1 names the run's outputs, $2 the input, $3 the
# threads, the rest the command before the options.
run() {
  local name=$1 input=$2 threads=$3
  shift 3
  TRELM_THREADS=$threads streams_seconds "$work/$name" "$@" -s 8 -n 256 "$work/$input.seq" \
    "$work/$name.mod"
}

status=0

# compare LABEL INPUT THREADS_A RANKS_A THREADS_B: A is trelm-mpi on RANKS_A
# ranks, B one trelm process; prints the medians of both and of B / A.
compare() {
  local label=$1 input=$2 threads_a=$3 ranks=$4 threads_b=$5 a b
  : >"$work/a"
  : >"$work/b"
  : >"$work/r"
  for ((i = 0; i < repeats; ++i)); do
    b=$(run "$input.b" "$input" "$threads_b" "$trelm")
    a=$(run "$input.a" "$input" "$threads_a" "$mpirun" -q --bind-to none -x TRELM_THREADS \
      -n "$ranks" "$trelm_mpi")
    echo "$a" >>"$work/a"
    echo "$b" >>"$work/b"
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", b / a }' >>"$work/r"
    same_outputs "$work/$input.a" "$work/$input.b" || status=1
  done
  echo "  $label"
  echo "    1 process of $threads_b threads: $(median_of "$work/b") s"
  echo "    $ranks ranks of $threads_a threads: $(median_of "$work/a") s"
  echo "    faster by: $(median_of "$work/r") times"
}

echo "trelm-mpi on workload (b), N = 8, M = 256, default threshold, $repeats runs each ($(nproc) processors)"
compare "10 classes x 2000 strings" ten 1 4 1
compare "10 classes x 2000 strings" ten 3 4 12
compare "1 class of 2000 strings" one 1 4 1
printf '10 1 1 2 3 4 5 6 7 8 9 10\n12 1 1 2 3 4 5 6 7 8 9 10 11 12\n10 1 3 2 3 4 5 6 7 8 9 10\n' \
  >"$work/three.seq"
: >"$work/s"
for ((i = 0; i < repeats; ++i)); do
  run three.a three 1 "$mpirun" -q --bind-to none -x TRELM_THREADS -n 4 "$trelm_mpi" >>"$work/s"
done
startup=$(median_of "$work/s")
split_run=$(median_of "$work/a")
echo "    start-up of 4 ranks (a three-string file): $startup s," \
  "$(awk -v s="${startup%% *}" -v a="${split_run%% *}" 'BEGIN { printf "%.0f", 100 * s / a }') % of the 4 ranks' run"
[ "$status" -eq 0 ] && echo "  identical outputs: yes"
exit "$status"

#!/usr/bin/env bash
# trelm-mpi's reading against one trelm process, in the same run of this
# script: a file of 1,000,000 strings of 10-50 symbols (10 classes, M = 256)
# trained for class 1 alone (-i 1) with N = 70, so that no string is long
# enough to train and a run ends where its first training pass would begin:
# the file read, the totals written, class 1's records brought to its rank
# and put in its model's store. The wall time of such a run is the time to
# the first training pass; each process's peak resident size is taken by
# /usr/bin/time. The launcher's own start-up (mpirun of trelm-mpi --version)
# is timed beside.
# Each configuration runs REPEATS times in turn; medians with their ranges.
#
# Usage: mpi_reading_bench.sh TRELM TRELM_MPI TRELM_GEN [REPEATS] [MPIRUN]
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
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 TRELM_THREADS=1

"$trelm_gen" -c 10 -k 100000 -K 100000 -l 10 -L 50 -s 8 -n 256 -S 7 "$work/big.seq"
options=(-i 1 -s 70 -n 256 "$work/big.seq")

status=0

ranks_list=(1 2 4)
for ((i = 0; i < repeats; ++i)); do
  streams_seconds "$work/one" /usr/bin/time -f %M -o "$work/one.mem" "$trelm" "${options[@]}" \
    "$work/one.mod" >>"$work/one.wall"
  awk '{ printf "%.1f\n", $1 / 1024 }' "$work/one.mem" >>"$work/one.peak"
  for p in "${ranks_list[@]}"; do
    streams_seconds "$work/r$p" "$mpirun" -q --bind-to none -x TRELM_THREADS -n "$p" sh -c \
      'exec /usr/bin/time -f %M -o "$0.$OMPI_COMM_WORLD_RANK" "$@"' "$work/mem$p" \
      "$trelm_mpi" "${options[@]}" "$work/r$p.mod" >>"$work/r$p.wall"
    # The largest rank's peak, and its share of one process's.
    peak=$(cat "$work/mem$p".* | sort -g | tail -1)
    rm -f "$work/mem$p".*
    awk -v k="$peak" '{ printf "%.1f\n", k / 1024 }' "$work/one.mem" >>"$work/r$p.peak"
    awk -v k="$peak" '{ printf "%.4f\n", k / $1 }' "$work/one.mem" >>"$work/r$p.peakshare"
    awk -v a="$(tail -1 "$work/r$p.wall")" -v b="$(tail -1 "$work/one.wall")" \
      'BEGIN { printf "%.4f\n", a / b }' >>"$work/r$p.share"
    same_outputs "$work/r$p" "$work/one" || status=1
    streams_seconds "$work/launch" "$mpirun" -q --bind-to none -n "$p" "$trelm_mpi" --version \
      >>"$work/r$p.launch"
  done
done

echo "trelm-mpi's reading: 1,000,000 strings of 10-50 symbols ($(wc -c <"$work/big.seq") bytes), -i 1 -s 70 -n 256, 1 thread per process, $repeats rounds ($(nproc) processors)"
echo "  1 process (trelm): to the first pass $(median_of "$work/one.wall") s, peak $(median_of "$work/one.peak") MB"
for p in "${ranks_list[@]}"; do
  echo "  $p ranks: to the first pass $(median_of "$work/r$p.wall") s, of one process's $(median_of "$work/r$p.share")"
  echo "    largest rank's peak $(median_of "$work/r$p.peak") MB, of one process's $(median_of "$work/r$p.peakshare")"
  echo "    mpirun of trelm-mpi --version on $p ranks: $(median_of "$work/r$p.launch") s"
done
[ "$status" -eq 0 ] && echo "  identical outputs: yes"
exit "$status"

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

now() { date +%s%N; }
seconds() { awk -v ns=$(($2 - $1)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f (%.2f-%.2f)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

status=0
same() {
  for part in mod out err; do
    if ! cmp -s "$work/$1.$part" "$work/one.$part"; then
      echo "  outputs differ: $1 and one process, .$part"
      status=1
    fi
  done
}

ranks_list=(1 2 4)
for ((i = 0; i < repeats; ++i)); do
  start=$(now)
  /usr/bin/time -f %M -o "$work/one.mem" "$trelm" "${options[@]}" "$work/one.mod" \
    >"$work/one.out" 2>"$work/one.err" || true
  end=$(now)
  seconds "$start" "$end" >>"$work/one.wall"
  awk '{ printf "%.1f\n", $1 / 1024 }' "$work/one.mem" >>"$work/one.peak"
  for p in "${ranks_list[@]}"; do
    start=$(now)
    "$mpirun" -q --bind-to none -x TRELM_THREADS -n "$p" sh -c \
      'exec /usr/bin/time -f %M -o "$0.$OMPI_COMM_WORLD_RANK" "$@"' "$work/mem$p" \
      "$trelm_mpi" "${options[@]}" "$work/r$p.mod" >"$work/r$p.out" 2>"$work/r$p.err" || true
    end=$(now)
    seconds "$start" "$end" >>"$work/r$p.wall"
    # The largest rank's peak, and its share of one process's.
    peak=$(cat "$work/mem$p".* | sort -g | tail -1)
    rm -f "$work/mem$p".*
    awk -v k="$peak" '{ printf "%.1f\n", k / 1024 }' "$work/one.mem" >>"$work/r$p.peak"
    awk -v k="$peak" '{ printf "%.4f\n", k / $1 }' "$work/one.mem" >>"$work/r$p.peakshare"
    awk -v a="$(tail -1 "$work/r$p.wall")" -v b="$(tail -1 "$work/one.wall")" \
      'BEGIN { printf "%.4f\n", a / b }' >>"$work/r$p.share"
    same "r$p"
    start=$(now)
    "$mpirun" -q --bind-to none -n "$p" "$trelm_mpi" --version >/dev/null 2>&1 || true
    end=$(now)
    seconds "$start" "$end" >>"$work/r$p.launch"
  done
done

echo "trelm-mpi's reading: 1,000,000 strings of 10-50 symbols ($(wc -c <"$work/big.seq") bytes), -i 1 -s 70 -n 256, 1 thread per process, $repeats rounds ($(nproc) processors)"
echo "  1 process (trelm): to the first pass $(median <"$work/one.wall") s, peak $(median <"$work/one.peak") MB"
for p in "${ranks_list[@]}"; do
  echo "  $p ranks: to the first pass $(median <"$work/r$p.wall") s, of one process's $(median <"$work/r$p.share")"
  echo "    largest rank's peak $(median <"$work/r$p.peak") MB, of one process's $(median <"$work/r$p.peakshare")"
  echo "    mpirun of trelm-mpi --version on $p ranks: $(median <"$work/r$p.launch") s"
done
[ "$status" -eq 0 ] && echo "  identical outputs: yes"
exit "$status"

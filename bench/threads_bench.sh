#!/usr/bin/env bash
# Thread scaling of whole training runs, each thread count against one
# thread in the same round: wall time, CPU seconds (user + system) and peak
# memory, and whether the default thread count (TRELM_THREADS unset) was the
# fastest. Inputs: 10 classes of 300 strings, one class of 300 strings (both
# N = 5, M = 64, threshold 0.0001) and one class of 2000 strings of 100..400
# symbols (N = 8, M = 256) trained to the default threshold. Every thread
# count must write the same model file and the same bytes on both streams
# as one thread.
#
# Usage: threads_bench.sh [--busy K] [--against OLD_TRELM] [--inputs "ten c300 b1"]
#                         TRELM TRELM_GEN [ROUNDS [THREADS...]]
#   --busy K     run every round beside K busy processes that the script
#                starts before the first round and stops after the last
#   --inputs L   the workloads to run, of ten (10 classes), c300 (the class
#                of 300 strings) and b1 (the class of 2000); default all three
#   --against O  also run program O (an older build) on every thread count in
#                the same rounds and print the new program's speed against it
#   ROUNDS       rounds of every run (default 3); medians and ranges are printed
#   THREADS      thread counts besides 1 (default 4 8 15)
# Exits with status 1 when the outputs differ.
set -euo pipefail

busy=0
against=
inputs="ten c300 b1"
while [ $# -gt 0 ]; do
  case $1 in
    --busy) busy=$2; shift 2 ;;
    --against) against=$2; shift 2 ;;
    --inputs) inputs=$2; shift 2 ;;
    *) break ;;
  esac
done
trelm=$1
trelm_gen=$2
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(4 8 15)
work=$(mktemp -d)
busy_pids=()
stop_busy() {
  local pid
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy_pids=()
}
trap 'stop_busy; rm -rf "$work"' EXIT

"$trelm_gen" -c 10 -k 300 -K 300 -l 60 -L 200 -s 5 -n 64 -S 3 "$work/ten.seq"
"$trelm_gen" -c 1 -k 300 -K 300 -l 60 -L 200 -s 5 -n 64 -S 3 "$work/c300.seq"
"$trelm_gen" -c 1 -k 2000 -K 2000 -l 100 -L 400 -s 8 -n 256 -S 7 "$work/b1.seq"

# One training run of program $1 on input $2 with $3 threads ("default":
# TRELM_THREADS unset): prints "wall cpu peak_kib"; its outputs go to
# $work/$2.$3.$4.{mod,out,err}, $4 naming the program.
run() {
  local options
  case $2 in
    b1) options=(-s 8 -n 256) ;;
    *) options=(-s 5 -n 64 -e 0.0001) ;;
  esac
  local threads=(env "TRELM_THREADS=$3")
  [ "$3" = default ] && threads=(env -u TRELM_THREADS)
  local out="$work/$2.$3.$4"
  "${threads[@]}" /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
    "$1" "${options[@]}" "$work/$2.seq" "$out.mod" >"$out.out" 2>"$out.err"
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}

# Median and range of the numbers on standard input.
summary() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%6.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

# Whether the outputs of input $1 on $2 threads of program $3 are those of
# one thread of the new program.
same_outputs() {
  local part
  for part in mod out err; do
    if ! cmp -s "$work/$1.1.new.$part" "$work/$1.$2.$3.$part"; then
      echo "  outputs differ: $1, $2 threads ($3), .$part"
      return 1
    fi
  done
}

for ((k = 0; k < busy; ++k)); do
  sh -c 'while :; do :; done' &
  busy_pids+=($!)
done

status=0
echo "training runs; $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"
echo "beside $busy busy processes started by this script"
echo "ratios of each round against one thread in the same round; median (range) of $rounds rounds"
all=("${counts[@]}" default)
for input in $inputs; do
  case $input in
    ten) echo "10 classes x 300 strings, N = 5, M = 64:" ;;
    c300) echo "1 class of 300 strings, N = 5, M = 64:" ;;
    b1) echo "1 class of 2000 strings of 100..400 symbols, N = 8, M = 256:" ;;
  esac
  : >"$work/rows"
  for ((r = 1; r <= rounds; ++r)); do
    read -r wall1 cpu1 peak1 <<<"$(run "$trelm" "$input" 1 new)"
    echo "$r 1 new $wall1 1 1 $peak1 0" >>"$work/rows"
    programs=(new)
    [ -n "$against" ] && programs+=(old)
    for t in 1 "${all[@]}"; do
      for program in "${programs[@]}"; do
        [ "$t" = 1 ] && [ "$program" = new ] && continue
        binary=$trelm
        [ "$program" = old ] && binary=$against
        read -r wall cpu peak <<<"$(run "$binary" "$input" "$t" "$program")"
        awk -v r="$r" -v t="$t" -v p="$program" -v w1="$wall1" -v c1="$cpu1" -v w="$wall" \
          -v c="$cpu" -v k="$peak" -v k1="$peak1" \
          'BEGIN { printf "%d %s %s %.3f %.3f %.3f %d %d\n", r, t, p, w, w1 / w, c / c1, k, k - k1 }' \
          >>"$work/rows"
        same_outputs "$input" "$t" "$program" || status=1
      done
    done
  done
  printf "  1 thread: %s s\n" "$(awk '$2 == 1 && $3 == "new" { print $4 }' "$work/rows" | summary)"
  for t in "${all[@]}"; do
    printf "  %7s threads: speed-up %s, CPU seconds x%s, peak %s MB more than 1 thread\n" "$t" \
      "$(awk -v t="$t" '$2 == t && $3 == "new" { print $5 }' "$work/rows" | summary)" \
      "$(awk -v t="$t" '$2 == t && $3 == "new" { print $6 }' "$work/rows" | summary)" \
      "$(awk -v t="$t" '$2 == t && $3 == "new" { print $8 / 1024 }' "$work/rows" | summary)"
  done
  # The default against the fastest of the other counts in the same round.
  printf "  default threads: wall time against the fastest other count %s; fastest (within 5 %%) in %s of %s rounds\n" \
    "$(awk '$3 == "new" { w[$1 " " $2] = $4; r[$1] = 1 } END {
        for (x in r) { best = 0
          for (k in w) { split(k, f, " "); if (f[1] == x && f[2] != "default" && (best == 0 || w[k] < best)) best = w[k] }
          print w[x " default"] / best } }' "$work/rows" | summary)" \
    "$(awk '$3 == "new" { w[$1 " " $2] = $4; r[$1] = 1 } END {
        n = 0; for (x in r) { best = 0
          for (k in w) { split(k, f, " "); if (f[1] == x && f[2] != "default" && (best == 0 || w[k] < best)) best = w[k] }
          if (w[x " default"] <= best * 1.05) ++n }
        print n }' "$work/rows")" "$rounds"
  if [ -n "$against" ]; then
    for t in 1 "${all[@]}"; do
      printf "  %7s threads: new against old, wall time x%s faster, CPU seconds x%s\n" "$t" \
        "$(awk -v t="$t" '$2 == t { w[$1 " " $3] = $4; c[$1 " " $3] = $6; r[$1] = 1 } END {
            for (x in r) print w[x " old"] / w[x " new"] }' "$work/rows" | summary)" \
        "$(awk -v t="$t" '$2 == t { w[$1 " " $3] = $4; c[$1 " " $3] = $6; r[$1] = 1 } END {
            for (x in r) print c[x " new"] / c[x " old"] }' "$work/rows" | summary)"
    done
  fi
done
echo "load average after the runs $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$status" -eq 0 ] && echo "identical outputs on every thread count: yes"
exit "$status"

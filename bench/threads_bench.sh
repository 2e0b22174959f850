#!/usr/bin/env bash
# Thread scaling of whole training runs, each thread count against one
# thread in the same round and, with --against, against another build of
# trelm run in the same rounds: wall time, CPU seconds (user + system), peak
# memory and context switches (voluntary + involuntary), and whether the
# default thread count (TRELM_THREADS unset) was the fastest. Inputs: 10
# classes of 300 strings, one class of 300 strings (both N = 5, M = 64,
# threshold 0.0001) and one class of 2000 strings of 100..400 symbols (N = 8,
# M = 256) trained to the default threshold. Every run must write the same
# model file and the same bytes on both streams as one thread of the new
# build, and every run of the other build those of the new build on the same
# thread count.
#
# Usage: threads_bench.sh [--busy K[,K...]] [--against REV|OLD_TRELM]
#                         [--inputs "ten c300 b1"] TRELM TRELM_GEN [ROUNDS [THREADS...]]
#   --busy K     run every round beside K busy processes that the script
#                starts before the first round and stops after the last;
#                a list (0,2) runs the whole table once per number
#   --against R  also run another build on every thread count in the same
#                rounds, the two in turn (odd rounds the new build first at
#                every count, even rounds the other), and print the new
#                build's figures against it. R is an executable file (an
#                older trelm) or a git revision of this script's repository
#                (a commit, tag or branch: main, HEAD~3; a branch that is
#                only origin's is taken from there), which the script
#                clones into a temporary directory, builds (preset programs,
#                else release without tests and benchmarks, else a plain
#                Release build; BUILD_JOBS parallel jobs, default 4) and
#                removes at the end
#   --inputs L   the workloads to run, of ten (10 classes), tend (the same 10
#                classes to the default threshold), c300 (the class of 300
#                strings) and b1 (the class of 2000); default ten c300 b1
#   ROUNDS       rounds of every run (default 3); medians and ranges are printed
#   THREADS      thread counts besides 1 (default 4 8 12 15)
# Exits with status 1 when the outputs differ, 2 when REV cannot be built.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/timing.sh
source "$script_dir/timing.sh"

busy_levels=0
against=
revision=
inputs="ten c300 b1"
while [ $# -gt 0 ]; do
  case $1 in
    --busy) busy_levels=$2; shift 2 ;;
    --against) against=$2; shift 2 ;;
    --inputs) inputs=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  sed -n '/^# Usage:/,/^# Exits/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}" >&2
  exit 2
fi
trelm=$1
trelm_gen=$2
rounds=${3:-3}
shift $(($# < 3 ? $# : 3))
counts=()
for t in "$@"; do [ "$t" = 1 ] || counts+=("$t"); done
[ $# -eq 0 ] && counts=(4 8 12 15)
IFS=, read -ra busy_list <<<"$busy_levels"
for k in "${busy_list[@]}"; do
  [[ $k =~ ^[0-9]+$ ]] || { echo "--busy: not a number of processes: $k" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'stop_busy; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The load average over 1, 5 and 15 minutes.
load_average() {
  cut -d' ' -f1-3 /proc/loadavg
}

# Configures the checkout in the current directory for a release build of
# the programs: preset programs, else release without tests and benchmarks,
# else a plain Release build; prints what it used.
configure_checkout() {
  local presets=
  [ -f CMakePresets.json ] && presets=$(cmake --list-presets 2>/dev/null || true)
  if grep -q '^ *"programs"' <<<"$presets"; then
    echo "preset programs"
    cmake --preset programs >&2
  elif grep -q '^ *"release"' <<<"$presets"; then
    echo "preset release without tests and benchmarks"
    cmake --preset release -DTRELM_BUILD_TESTS=OFF -DTRELM_BUILD_BENCH=OFF >&2
  else
    echo "a plain Release build"
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >&2
  fi
}

# Builds trelm of revision $1 of this script's repository in $work/old and
# prints the path of the binary. What it does goes to descriptor 3 (the
# script's standard output), the build's messages to $work/old.log and, when
# it fails, their end to the error stream.
build_revision() {
  local repo hash how dir binary log=$work/old.log
  if ! repo=$(git -C "$script_dir" rev-parse --show-toplevel 2>/dev/null); then
    echo "--against $1: not an executable file, and $script_dir is in no git repository" >&2
    return 2
  fi
  # A branch of the cloned repository that a fresh clone holds only as
  # origin's (main, say) is taken from there.
  if ! hash=$(git -C "$repo" rev-parse --verify --quiet "$1^{commit}") &&
    ! hash=$(git -C "$repo" rev-parse --verify --quiet "refs/remotes/origin/$1^{commit}"); then
    echo "--against $1: neither an executable file nor a revision of $repo" >&2
    return 2
  fi
  echo "building $1 ($(git -C "$repo" log -1 --format='%h %cs' "$hash")) of $repo in $work/old;" \
    "load average $(load_average) before the build" >&3
  # A clone borrowing the repository's objects: nothing is written to it.
  if ! { git clone -q --shared --no-checkout "$repo" "$work/old" &&
    git -C "$work/old" checkout -q --detach "$hash"; } >"$log" 2>&1; then
    echo "--against $1: cannot check it out:" >&2
    tail -n 20 "$log" >&2
    return 2
  fi
  if ! how=$(cd "$work/old" && configure_checkout 2>>"$log"); then
    echo "--against $1: configuring failed:" >&2
    tail -n 20 "$log" >&2
    return 2
  fi
  dir=$(find "$work/old" -name CMakeCache.txt -not -path '*/CMakeFiles/*' | head -n 1)
  if [ -z "$dir" ]; then
    echo "--against $1: configuring made no build directory" >&2
    return 2
  fi
  dir=$(dirname "$dir")
  if ! { cmake --build "$dir" -j "${BUILD_JOBS:-4}" --target trelm ||
    cmake --build "$dir" -j "${BUILD_JOBS:-4}"; } >>"$log" 2>&1; then
    echo "--against $1: building failed:" >&2
    tail -n 20 "$log" >&2
    return 2
  fi
  binary=$(find "$dir" -type f -name trelm -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)
  if [ -z "$binary" ]; then
    echo "--against $1: no trelm program in its build ($dir)" >&2
    return 2
  fi
  echo "built with $how: ${binary#"$work/old/"}" >&3
  echo "$binary"
}

if [ -n "$against" ] && ! { [ -f "$against" ] && [ -x "$against" ]; }; then
  revision=$against
  exec 3>&1
  against=$(build_revision "$revision") || exit 2
fi

"$trelm_gen" -c 10 -k 300 -K 300 -l 60 -L 200 -s 5 -n 64 -S 3 "$work/ten.seq"
cp "$work/ten.seq" "$work/tend.seq"
"$trelm_gen" -c 1 -k 300 -K 300 -l 60 -L 200 -s 5 -n 64 -S 3 "$work/c300.seq"
"$trelm_gen" -c 1 -k 2000 -K 2000 -l 100 -L 400 -s 8 -n 256 -S 7 "$work/b1.seq"

# One training run of program $1 on input $2 with $3 threads ("default":
# TRELM_THREADS unset): prints "wall cpu peak_kib switches"; its outputs go
# to $work/$2.$3.$4.{mod,out,err}, $4 naming the program. A failed run is
# measured too: its outputs are compared.
run() {
  local options
  case $2 in
    b1) options=(-s 8 -n 256) ;;
    tend) options=(-s 5 -n 64) ;;
    *) options=(-s 5 -n 64 -e 0.0001) ;;
  esac
  local threads=(env "TRELM_THREADS=$3")
  [ "$3" = default ] && threads=(env -u TRELM_THREADS)
  local out="$work/$2.$3.$4"
  "${threads[@]}" /usr/bin/time -f "%e %U %S %M %c %w" -o "$work/time" \
    "$1" "${options[@]}" "$work/$2.seq" "$out.mod" >"$out.out" 2>"$out.err" || true
  tail -n 1 "$work/time" | awk '{ printf "%s %.2f %s %d\n", $1, $2 + $3, $4, $5 + $6 }'
}

# Whether run $2 of input $1 wrote the outputs of run $3 (runs named
# THREADS.PROGRAM, first.new the first round's one thread); names the first
# that differs, in round $4.
check_outputs() {
  local message
  if ! message=$(cd "$work" && same_outputs "$1.$3" "$1.$2"); then
    echo "$message, round $4"
    return 1
  fi
}

# The values of the awk expression $2 over the rows of count $1, one a line
# for every round: nw nc nk ns are the wall and CPU seconds, peak KiB and
# context switches of the new build on $1 threads, ow oc ok os the other
# build's, w1 c1 the new build's wall and CPU seconds on one thread.
per_round() {
  awk -v t="$1" '
    { w[$1 " " $2 " " $3] = $4; c[$1 " " $2 " " $3] = $5
      k[$1 " " $2 " " $3] = $6; s[$1 " " $2 " " $3] = $7; r[$1] = 1 }
    END { for (x in r) {
      nw = w[x " " t " new"]; nc = c[x " " t " new"]; nk = k[x " " t " new"]; ns = s[x " " t " new"]
      ow = w[x " " t " old"]; oc = c[x " " t " old"]; ok = k[x " " t " old"]; os = s[x " " t " old"]
      w1 = w[x " 1 new"]; c1 = c[x " 1 new"]
      print '"$2"' } }' "$work/rows"
}

# "median (least-greatest)" of the awk expression $2 of per_round on count $1.
ratio() {
  local values
  mapfile -t values < <(per_round "$1" "$2")
  median_range "${values[@]}"
}

# The median of the awk expression $2 of per_round on count $1, with
# printf format $3.
median() {
  local values m
  mapfile -t values < <(per_round "$1" "$2")
  read -r m _ <<<"$(stats "${values[@]}")"
  # shellcheck disable=SC2059
  printf "$3" "$m"
}

# The ratios of the default count against the fastest other count of the
# new build in each round, one a line.
default_against_fastest() {
  awk '$3 == "new" { w[$1 " " $2] = $4; r[$1] = 1 } END {
    for (x in r) { best = 0
      for (k in w) { split(k, f, " "); if (f[1] == x && f[2] != "default" && (best == 0 || w[k] < best)) best = w[k] }
      print w[x " default"] / best } }' "$work/rows"
}

# Runs the rounds of input $1 on every count, the rows in $work/rows
# ("round threads program wall cpu peak_kib switches"); returns 1 when some
# outputs differ.
run_rounds() {
  local input=$1 r t p part binary differ=0 order
  : >"$work/rows"
  for ((r = 1; r <= rounds; ++r)); do
    order=(new)
    if [ -n "$against" ]; then
      order=(new old)
      ((r % 2)) || order=(old new)
    fi
    for t in 1 "${all[@]}"; do
      for p in "${order[@]}"; do
        binary=$trelm
        [ "$p" = old ] && binary=$against
        echo "$r $t $p $(run "$binary" "$input" "$t" "$p")" >>"$work/rows"
      done
      if [ "$t" != 1 ]; then
        check_outputs "$input" "$t.new" 1.new "$r" || differ=1
      elif ((r == 1)); then
        for part in mod out err; do cp "$work/$input.1.new.$part" "$work/$input.first.new.$part"; done
      else
        check_outputs "$input" 1.new first.new "$r" || differ=1
      fi
      if [ -n "$against" ]; then
        check_outputs "$input" "$t.old" "$t.new" "$r" || differ=1
        if [ "$t" != 1 ]; then check_outputs "$input" "$t.old" 1.new "$r" || differ=1; fi
      fi
    done
  done
  return "$differ"
}

# Prints the table of input $1 from $work/rows.
print_table() {
  local t
  case $1 in
    ten) echo "ten: 10 classes x 300 strings, N = 5, M = 64, -e 0.0001:" ;;
    tend) echo "tend: 10 classes x 300 strings, N = 5, M = 64, default threshold:" ;;
    c300) echo "c300: 1 class of 300 strings, N = 5, M = 64, -e 0.0001:" ;;
    b1) echo "b1: 1 class of 2000 strings of 100..400 symbols, N = 8, M = 256:" ;;
  esac
  printf "  1 thread: new %s s" "$(ratio 1 nw)"
  [ -n "$against" ] && printf ", old %s s" "$(ratio 1 ow)"
  echo
  if [ -n "$against" ]; then
    printf "  %7s  %-21s  %-21s  %-21s  %-21s  %-17s  %s\n" threads "wall new/old" "CPU new/old" \
      "speed-up on 1 thread" "CPU against 1 thread" "peak MB new / old" "switches new / old"
  else
    printf "  %7s  %-21s  %-21s  %-17s  %s\n" threads "speed-up on 1 thread" "CPU against 1 thread" \
      "peak MB" "switches"
  fi
  for t in 1 "${all[@]}"; do
    local speed=- cpu=-
    if [ "$t" != 1 ]; then
      speed=$(ratio "$t" 'w1 / nw')
      cpu=$(ratio "$t" 'nc / c1')
    fi
    if [ -n "$against" ]; then
      printf "  %7s  %-21s  %-21s  %-21s  %-21s  %-17s  %s\n" "$t" "$(ratio "$t" 'nw / ow')" \
        "$(ratio "$t" 'nc / oc')" "$speed" "$cpu" \
        "$(median "$t" 'nk / 1024' %.1f) / $(median "$t" 'ok / 1024' %.1f)" \
        "$(median "$t" ns %.0f) / $(median "$t" os %.0f)"
    else
      printf "  %7s  %-21s  %-21s  %-17s  %s\n" "$t" "$speed" "$cpu" \
        "$(median "$t" 'nk / 1024' %.1f)" "$(median "$t" ns %.0f)"
    fi
  done
  [ ${#counts[@]} -eq 0 ] && return
  local values
  mapfile -t values < <(default_against_fastest)
  printf "  default threads (new): wall time against the fastest other count %s; fastest (within 5 %%) in %s of %s rounds\n" \
    "$(median_range "${values[@]}")" "$(printf '%s\n' "${values[@]}" | awk '$1 <= 1.05 { ++n } END { print n + 0 }')" \
    "$rounds"
}

status=0
all=("${counts[@]}" default)
echo "training runs; $(nproc) processors, load average $(load_average) before the runs"
echo "new: $trelm"
if [ -n "$against" ]; then
  if [ -n "$revision" ]; then
    echo "old: revision $revision, its ${against#"$work/old/"}"
  else
    echo "old: $against"
  fi
  echo "ratios new/old of the two builds in the same round, run in turn (odd rounds new first)"
fi
echo "speed-up and CPU seconds against one thread of the new build in the same round;" \
  "median (range) of $rounds rounds; peak memory and context switches (voluntary + involuntary): medians"
for busy in "${busy_list[@]}"; do
  start_busy "$busy"
  echo "beside $busy busy processes started by this script; load average $(load_average)"
  for input in $inputs; do
    run_rounds "$input" || status=1
    print_table "$input"
  done
  stop_busy
done
echo "load average after the runs $(load_average)"
if [ "$status" -eq 0 ]; then
  echo "identical outputs on every thread count${against:+ and in both builds}: yes"
else
  echo "identical outputs on every thread count${against:+ and in both builds}: no"
fi
exit "$status"

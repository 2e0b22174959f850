# Timing helpers of the benchmark scripts, sourced by them (bash).

# timed_run OUT COMMAND...: runs COMMAND with its standard output in the
# file OUT (its error stream as it is) and prints its wall seconds and its
# CPU seconds (user and system, children included), "%.3f %.3f". Fails
# when the command fails.
timed_run() {
  local out=$1 times TIMEFORMAT='%3R %3U %3S'
  shift
  times=$({ time "$@" >"$out" 2>&3; } 3>&2 2>&1) || return
  awk -v t="$times" 'BEGIN { split(t, f, " "); printf "%.3f %.3f\n", f[1], f[2] + f[3] }'
}

# wall_seconds OUT COMMAND...: the wall seconds of timed_run alone.
wall_seconds() {
  local times
  times=$(timed_run "$@") || return
  echo "${times% *}"
}

# stats VALUE...: the median (of an even count, the mean of the middle
# two), the least and the greatest, "%.3f %.3f %.3f".
stats() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f", m, v[1], v[NR] }'
}

# median_range VALUE...: "median (least-greatest)".
median_range() {
  local m lo hi
  read -r m lo hi <<<"$(stats "$@")"
  echo "$m ($lo-$hi)"
}

# streams_seconds NAME COMMAND...: runs COMMAND with its streams in the
# files NAME.out and NAME.err and prints its wall seconds, "%.3f". A failed
# command is timed too: the benchmarks that use it compare the outputs.
streams_seconds() {
  local name=$1 start end
  shift
  start=$(date +%s%N)
  "$@" >"$name.out" 2>"$name.err" || true
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

# same_outputs A B: whether the model file and both streams of run A
# (A.mod, A.out, A.err) are run B's; names the first that differs.
same_outputs() {
  local part
  for part in mod out err; do
    if ! cmp -s "$1.$part" "$2.$part"; then
      echo "  outputs differ: $1.$part and $2.$part"
      return 1
    fi
  done
}

# median_of FILE: median_range of the values in FILE, one a line.
median_of() {
  local values
  mapfile -t values <"$1"
  median_range "${values[@]}"
}

# The busy processes of a benchmark beside other load: start_busy N starts
# N processes that spin until stop_busy ends them (a trap should call it).
busy_pids=()
start_busy() {
  local k
  for ((k = 0; k < $1; ++k)); do
    sh -c 'while :; do :; done' &
    busy_pids+=($!)
  done
}
stop_busy() {
  local pid
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy_pids=()
}

#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz and runs each of them for
# SECONDS seconds (default 60), at most FUZZ_JOBS (default 4) at a time.
# Exits non-zero when any target finds a fault; the inputs that found one
# are left in build/fuzz/findings/<target>/. Extra libFuzzer flags may be
# given in FUZZ_FLAGS (for example "-fork=1 -ignore_crashes=1
# -ignore_ooms=1 -ignore_timeouts=1" to go on after a finding). The saved
# inputs of fuzz/regressions are seeds too, so a fault that is not fixed yet
# is found again at once.
set -euo pipefail

seconds=${1:-60}
jobs=${FUZZ_JOBS:-4}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
targets=(load_str model_file trelm_run score_run quantiser_files)

# clang with its sanitizer and libFuzzer runtime.
fuzzer_links() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local probe
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
    >/dev/null 2>&1
  local ok=$?
  rm -rf "$probe"
  return $ok
}
if ! fuzzer_links; then
  echo "fuzz.sh: installing clang and its runtime" >&2
  apt-get update
  apt-get install -y clang libclang-rt-dev || apt-get install -y clang-14 libclang-rt-14-dev
  fuzzer_links || { echo "fuzz.sh: clang cannot link libFuzzer targets" >&2; exit 2; }
fi

mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRELM_BUILD_FUZZ=ON -DTRELM_SANITIZE=ON -DTRELM_BUILD_TESTS=OFF -DTRELM_BUILD_BENCH=OFF \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log" >&2; exit 2; }
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

run_target() {
  local target=$1
  local corpus=$build/corpus/$target findings=$build/findings/$target
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  local seeds=("$root/fuzz/corpus/$target")
  [[ -d $root/fuzz/regressions/$target ]] && seeds+=("$root/fuzz/regressions/$target")
  local dict=()
  [[ -f $root/fuzz/$target.dict ]] && dict=("-dict=$root/fuzz/$target.dict")
  # shellcheck disable=SC2086
  ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/fuzz/fuzz_$target" "$corpus" "${seeds[@]}" "${dict[@]}" \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" ${FUZZ_FLAGS:-} \
    >"$build/findings/$target.log" 2>&1
}

status=0
pids=()
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do sleep 1; done
  run_target "$target" &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then status=1; fi
  found=$(find "$build/findings/$target" -type f 2>/dev/null | wc -l)
  ((found == 0)) || status=1
  stats=$(grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' \
    "$build/findings/$target.log" | awk '{print $2}' | paste -sd' ' || true)
  # Fork mode prints no final statistics; its last status line has them.
  [[ -n $stats ]] || stats=$(grep -E '^#[0-9]+' "$build/findings/$target.log" | tail -1 |
    sed -E 's/^#([0-9]+):.* exec\/s ([0-9]+).*/\1 \2/' || true)
  echo "$target: executions/per second: ${stats:-?}; findings: $found"
done
if ((status != 0)); then
  echo "fuzz.sh: faults found; see $build/findings/" >&2
fi
exit $status

#!/usr/bin/env bash
# The same bytes everywhere: every program (trelm with its -v -v table and
# the gain rule, trelm-score, trelm-align, trelm-select) on
# examples/words.seq and on a generated set, run by the reference build,
# then again under each `runner` and compared byte for byte (both streams,
# the files written and the exit status). A runner is words: variables set
# for the programs ("TRELM_KERNELS=sse2", "TRELM_THREADS=4",
# "GLIBC_TUNABLES=..."), then a command put before each program
# ("qemu-aarch64 -L /usr/aarch64-linux-gnu", with another build's bin
# folder), either or both.
# Usage: sameness.sh reference_bin source_dir [label=bin_dir:runner ...]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "Usage: $0 reference_bin source_dir [label=bin_dir:runner ...]" >&2
  exit 2
fi
reference=$1 source=$2
shift 2
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
"$reference/trelm-gen" -c 6 -k 20 -K 40 -L 200 -n 48 -S 7 "$work/generated.seq"
cp "$source/examples/words.seq" "$work/words.seq"

# The runs: name|program|arguments (FILE: the data set; OUT: a file written).
runs=(
  "train|trelm|-s 5 -n 64 -v -v FILE OUT"
  "gain|trelm|-s 4 -n 64 -v -v --min-gain 0.002 FILE OUT"
  "score|trelm-score|-v --posteriors MODELS FILE"
  "score-json|trelm-score|--format json --runner-up -v MODELS FILE"
  "align|trelm-align|MODELS FILE"
  "select|trelm-select|-s 3,5 -n 64 -k 3 -v --min-gain 0.001 -o OUT FILE"
)

# Every run of one build into $work/<label>/: bin folder, runner words.
run_all() {
  local label=$1 bin=$2
  shift 2
  local variables=()
  while [ $# -gt 0 ] && [[ $1 == [A-Z_]*=* ]]; do
    variables+=("$1")
    shift
  done
  mkdir -p "$work/$label"
  local set entry name program arguments status
  for set in words generated; do
    # The models that the scorer and aligner read come from the reference.
    local models=$work/models-$set.txt
    [ -e "$models" ] || "$reference/trelm" -s 5 -n 64 "$work/$set.seq" "$models" 2> /dev/null
    for entry in "${runs[@]}"; do
      IFS='|' read -r name program arguments <<< "$entry"
      local out=$work/$label/$set-$name.file
      arguments=${arguments//FILE/$work/$set.seq}
      arguments=${arguments//MODELS/$models}
      arguments=${arguments//OUT/$out}
      status=0
      # shellcheck disable=SC2086 # the arguments are words
      (
        export TRELM_THREADS=1
        for v in "${variables[@]}"; do export "${v?}"; done
        exec "$@" "$bin/$program" $arguments
      ) > "$work/$label/$set-$name.out" 2> "$work/$label/$set-$name.err" || status=$?
      echo "$status" > "$work/$label/$set-$name.status"
      # The selection table's last column is the time a candidate took.
      if [ "$name" = select ]; then
        sed -i -E '/^ +[0-9]+ +[0-9]+ /s/ +[0-9.]+$//' "$work/$label/$set-$name.out"
      fi
    done
  done
}

run_all reference "$reference"
failed=0
for setting in "$@"; do
  label=${setting%%=*}
  rest=${setting#*=}
  bin=${rest%%:*}
  runner=${rest#*:}
  # shellcheck disable=SC2086 # the runner is words
  run_all "$label" "$bin" $runner
  # The error streams name the work folder, the same for every label.
  if diff -r "$work/reference" "$work/$label" > "$work/$label.diff"; then
    echo "same bytes: $label ($(find "$work/$label" -type f | wc -l) files)"
  else
    echo "DIFFERENT: $label" >&2
    head -40 "$work/$label.diff" >&2
    failed=1
  fi
done
exit $failed

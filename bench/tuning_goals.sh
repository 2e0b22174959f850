#!/bin/bash
# The figures of the tuning options, on generated sets and the example data:
#   1. small classes (5-10 training strings, M = 256): the generating models'
#      accuracy on a fresh draw, trelm's today, and trelm-select's with
#      --pseudo-count among its candidates;
#   2. one number of states for all against --per-class (both criteria), held
#      out, with the seconds of each selection (median of 3 runs);
#   3. --init-from: a -e 0.01 run continued at -e 0.0001 against a -e 0.0001
#      run from scratch: passes, held-out accuracy, and how far apart the
#      two model files are.
# Usage: bench/tuning_goals.sh [bin_dir] (default build/release/bin)
set -euo pipefail
bin=${1:-build/release/bin}
bin=$(cd "$bin" && pwd)
examples=$(cd "$(dirname "$0")/../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

accuracy() { "$bin/trelm-score" "$1" "$2" | head -1 | sed 's/.*(\(.*\)%).*/\1/'; }
# Passes of a -v -v run: the rows of its tables.
passes() { grep -cE '^-?[0-9.e+-]+	[0-9.e+-]+$' "$1" || true; }
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
seconds() {  # median of three runs of the command, in seconds
  local times=()
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  echo "$(median3 "${times[@]}") (runs: ${times[*]})"
}

echo "== 1. small classes, M = 256"
"$bin/trelm-gen" -c 8 -k 200 -K 200 -l 20 -L 60 -s 5 -n 256 -S 42 base.seq
for flat in 5 10; do
  # Generating models with flatter outputs the larger the pseudo-count.
  "$bin/trelm" -s 5 -n 256 --pseudo-count "$flat" base.seq "G$flat.txt" 2> /dev/null
  "$bin/trelm-gen" --from "G$flat.txt" -k 5 -K 10 -l 20 -L 60 "train$flat.seq"
  "$bin/trelm-gen" --from "G$flat.txt" -k 100 -K 100 -l 20 -L 60 -d 1 "test$flat.seq"
  "$bin/trelm" -s 5 -n 256 "train$flat.seq" today.txt 2> /dev/null
  "$bin/trelm-select" -s 1-5 -n 256 -k 5 -o plain.txt "train$flat.seq" > /dev/null 2>&1
  "$bin/trelm-select" -s 1-5 -n 256 -k 5 --pseudo-count 0,0.1,0.5,2,5 -o chosen.txt \
    "train$flat.seq" 2> /dev/null | grep chosen
  echo "set $flat: $(wc -l < "train$flat.seq") training strings; generating models $(accuracy "G$flat.txt" "test$flat.seq")%," \
    "trelm -s 5 $(accuracy today.txt "test$flat.seq")%, trelm-select -s 1-5 $(accuracy plain.txt "test$flat.seq")%," \
    "with --pseudo-count 0,0.1,0.5,2,5 $(accuracy chosen.txt "test$flat.seq")%"
done

echo "== 2. one number of states for all against --per-class"
awk 'NR % 2 == 1' "$examples/words.seq" > words-train.seq
awk 'NR % 2 == 0' "$examples/words.seq" > words-test.seq
# Classes 1-4 short strings of 3-state models, 5-8 long ones of 8 states.
make_mixed() {  # seed, short lengths, long lengths, output
  "$bin/trelm-gen" -c 4 -k 30 -K 30 -l "${2% *}" -L "${2#* }" -s 3 -n 32 -S "$1" short.seq
  "$bin/trelm-gen" -c 4 -k 30 -K 30 -l "${3% *}" -L "${3#* }" -s 8 -n 32 -S "$(($1 + 1))" long.seq
  { cat short.seq; awk '{ $2 += 4; print }' long.seq; } > "$4.seq"
  awk 'NR % 2 == 1' "$4.seq" > "$4-train.seq"
  awk 'NR % 2 == 0' "$4.seq" > "$4-test.seq"
}
make_mixed 3 "6 14" "80 160" mixedA
make_mixed 7 "10 20" "150 300" mixedB
for set in words mixedA mixedB; do
  symbols=32
  [ "$set" = words ] && symbols=64
  common=(-s 2-10 -n "$symbols" -k 5)
  "$bin/trelm-select" "${common[@]}" -o all.txt "$set-train.seq" > /dev/null 2>&1
  "$bin/trelm-select" "${common[@]}" --per-class -o per-acc.txt "$set-train.seq" > /dev/null 2>&1
  "$bin/trelm-select" "${common[@]}" --per-class --criterion likelihood -o per-ll.txt \
    "$set-train.seq" > /dev/null 2>&1
  echo "$set: one N for all $(accuracy all.txt "$set-test.seq")%" \
    "(N=$(grep -m1 -o 'States: [0-9]*' all.txt | cut -d' ' -f2));" \
    "--per-class accuracy $(accuracy per-acc.txt "$set-test.seq")% (N: $(cut -d' ' -f2 per-acc.txt.states | tr '\n' ' '));" \
    "--per-class likelihood $(accuracy per-ll.txt "$set-test.seq")% (N: $(cut -d' ' -f2 per-ll.txt.states | tr '\n' ' '))"
  echo "  seconds: one N $(seconds "$bin/trelm-select" "${common[@]}" "$set-train.seq");" \
    "--per-class $(seconds "$bin/trelm-select" "${common[@]}" --per-class -o per.txt "$set-train.seq")"
done

echo "== 3. --init-from: continuing -e 0.01 at -e 0.0001 against -e 0.0001 from scratch"
# Every symbol of the small codebook occurs in every class, so that -e 0.0001
# can be met (each absent symbol adds 1e-6 to every pass's change).
"$bin/trelm-gen" -c 10 -k 200 -K 200 -l 8 -L 24 -s 6 -n 16 -S 5 cont.seq
awk 'NR % 2 == 1' cont.seq > cont-train.seq
awk 'NR % 2 == 0' cont.seq > cont-test.seq
"$bin/trelm" -s 6 -n 16 -e 0.01 -v -v cont-train.seq first.txt > first.log 2> /dev/null
"$bin/trelm" -s 6 -n 16 -e 0.0001 -v -v --init-from first.txt cont-train.seq continued.txt \
  > continued.log 2> /dev/null
"$bin/trelm" -s 6 -n 16 -e 0.0001 -v -v cont-train.seq scratch.txt > scratch.log 2> /dev/null
first=$(passes first.log)
more=$(passes continued.log)
scratch=$(passes scratch.log)
echo "passes: -e 0.01 $first, continued at -e 0.0001 $more more ($((first + more)) in all)," \
  "-e 0.0001 from scratch $scratch"
echo "held out: -e 0.01 $(accuracy first.txt cont-test.seq)%, continued $(accuracy continued.txt cont-test.seq)%," \
  "from scratch $(accuracy scratch.txt cont-test.seq)%"
paste <(grep -v Model_ID continued.txt | tr ' ' '\n' | grep .) \
  <(grep -v Model_ID scratch.txt | tr ' ' '\n' | grep .) |
  awk '{ d = $1 - $2; if (d < 0) d = -d; s += d; if (d > m) m = d; n++ }
       END { printf "continued vs scratch: %d probabilities, largest difference %.3g, mean %.3g\n", n, m, s / n }'

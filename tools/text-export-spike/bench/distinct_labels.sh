#!/usr/bin/env bash
# Cost per label of the whole run over scenes of distinct labels (10^4, 10^5 and 10^6 unless sizes
# are given), one process per scene since the peak RSS counter is the process's.
#   tools/text-export-spike/bench/distinct_labels.sh [--wrapped] [--repetitions K] [SIZE...]
# Run from the repository root after `cmake --build --preset release --target run_bench`.
set -euo pipefail
wrapped=()
repetitions=1
sizes=()
while (($#)); do
  case "$1" in
    --wrapped) wrapped=(--wrapped) ;;
    --repetitions) repetitions="$2"; shift ;;
    *) sizes+=("$1") ;;
  esac
  shift
done
((${#sizes[@]})) || sizes=(10000 100000 1000000)
bench=build/release/tools/text-export-spike/run_bench
scene=$(mktemp --suffix=.json)
trap 'rm -f "$scene"' EXIT
for n in "${sizes[@]}"; do
  python3 tools/tessellation-bench/generate_drawlist_world.py --distinct-labels "$n" "${wrapped[@]}" \
    --out "$scene" >/dev/null
  "$bench" --scene="$scene" --benchmark_filter='^BM_OneRun/' \
    --benchmark_repetitions="$repetitions" --benchmark_counters_tabular=true
done

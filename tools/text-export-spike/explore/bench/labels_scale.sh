#!/usr/bin/env bash
# t1_zoom_explore (default passes, every variant and hinting mode) over generated scenes of distinct
# wrapped labels: CPU time (user + system), wall time, peak RSS and the bytes the report directory
# holds, one process per run. With --before BINARY, that build runs too, alternating with this
# one (or --now BINARY), so both see the same machine; --keep DIR keeps the reports; --with ARGS
# gives both builds more options (e.g. --with "--peers pango").
#   tools/text-export-spike/explore/bench/labels_scale.sh [--before BINARY] [--now BINARY]
#       [--repetitions K] [--keep DIR] [--with ARGS] [SIZE...]
# Run from the repository root after `cmake --build --preset release --target t1_zoom_explore`.
# Sizes default to 10^4 and 10^5; 10^6 takes minutes of both cores per run. Figures are medians.
set -euo pipefail
now=build/release/tools/text-export-spike/t1_zoom_explore
before=
repetitions=1
keep=
with=()
sizes=()
while (($#)); do
  case "$1" in
    --before) before="$2"; shift ;;
    --now) now="$2"; shift ;;
    --repetitions) repetitions="$2"; shift ;;
    --keep) keep="$2"; shift ;;
    --with) read -r -a with <<<"$2"; shift ;;
    *) sizes+=("$1") ;;
  esac
  shift
done
((${#sizes[@]})) || sizes=(10000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run of "$@" in a child: "cpu_s wall_s peak_rss_mb" from its own rusage.
measure() {
  python3 - "$@" <<'PY'
import os, sys, time
start = time.monotonic()
pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ,
                     file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
_, status, usage = os.wait4(pid, 0)
wall = time.monotonic() - start
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit("run failed: %s" % " ".join(sys.argv[1:]))
print("%.2f %.2f %.0f" % (usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024))
PY
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

printf '| labels | build | CPU s | wall s | CPU µs per label | peak RSS MB | report MB | labels.csv MB | results.sqlite MB |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for n in "${sizes[@]}"; do
  scene="$work/scene-$n.json"
  python3 tools/tessellation-bench/generate_drawlist_world.py --distinct-labels "$n" --wrapped \
    --out "$scene" >/dev/null 2>&1
  builds=(now)
  [ -n "$before" ] && builds=(before now)
  for ((r = 0; r < repetitions; ++r)); do
    for build in "${builds[@]}"; do
      binary=$now
      [ "$build" = before ] && binary=$before
      out="$work/out-$build"
      rm -rf "$out"
      read -r cpu wall rss < <(measure "$binary" --scene "$scene" --out "$out" --quiet ${with[@]+"${with[@]}"})
      bytes=$(du -sb "$out" | cut -f1)
      csv=$( [ -f "$out/labels.csv" ] && stat -c %s "$out/labels.csv" || echo 0)
      db=$( [ -f "$out/results.sqlite" ] && stat -c %s "$out/results.sqlite" || echo 0)
      echo "$cpu $wall $rss $bytes $csv $db" >>"$work/$n-$build"
      if [ -n "$keep" ]; then rm -rf "$keep/$build-$n"; mkdir -p "$keep"; mv "$out" "$keep/$build-$n"; fi
      rm -rf "$out"
    done
  done
  for build in "${builds[@]}"; do
    col() { cut -d' ' -f"$1" "$work/$n-$build" | median; }
    cpu=$(col 1)
    awk -v n="$n" -v b="$build" -v cpu="$cpu" -v wall="$(col 2)" -v rss="$(col 3)" \
      -v bytes="$(col 4)" -v csv="$(col 5)" -v db="$(col 6)" 'BEGIN {
        printf "| %d | %s | %.1f | %.1f | %.0f | %.0f | %.1f | %.1f | %.1f |\n",
          n, b, cpu, wall, cpu * 1e6 / n, rss, bytes / 1e6, csv / 1e6, db / 1e6 }'
  done
done

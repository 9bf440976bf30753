#!/usr/bin/env bash
# The issue's speed and memory targets in one run of a Release tree, tables on standard output.
# Usage: bench/targets.sh [BUILD] [BEFORE]
#   BUILD   the Release tree to measure (default build-release)
#   BEFORE  optional Release tree of an earlier version: its watershed, KMeans and vornik-cut
#           figures are printed beside (benchmarks it lacks are skipped)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build-release}" && pwd)
BEFORE=${2:+$(cd "$2" && pwd)}
work=$(mktemp -d /tmp/vornik-targets-XXXXXX)
trap 'rm -rf "$work"' EXIT

say() { printf '\n== %s\n' "$*"; }

watershed() {  # tree label
  local tree=$1 label=$2
  printf '%-8s %5s %9s %11s %11s %11s %11s %13s %13s\n' "" "MP" "regions" "gradient" "flood" \
    "all parts" "per MP" "per MP+write" "peak MB/MP"
  for size in "1024 1024 5" "2048 2048 3" "4096 4096 2"; do
    set -- $size
    # A fixed mmap threshold: glibc otherwise reuses freed blocks of up to 32 MB from its heap
    # (no page faults at 1 MP from the second run on) but maps larger ones afresh every run, so
    # the sizes would pay for their memory differently. Fixed, every size gets fresh memory as
    # the first segmentation of a process does.
    out=$(cd "$work" && GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072 \
      "$tree/bin/bench_watershed_bench" "$1" "$2" "$3" 2>/dev/null)
    echo "$out" | awk -v label="$label" -v mp="$(( $1 * $2 / 1048576 ))" -v px="$(( $1 * $2 ))" '
      /^regions/ {regions = $2}
      /gradient: copy/ {gradient = $(NF-1)}
      /^flood / {flood = $(NF-1)}
      /^  ipltest.png write/ {write = $(NF-1)}
      /^segmentation by parts / {parts = $NF}
      /^peak resident set of the process/ {peak = $(NF-1)}
      END {printf "%-8s %5s %9s %11.1f %11.1f %11.1f %11.1f %13.1f %13.1f\n", label, mp, regions,
           gradient, flood, parts, parts / (px / 1e6), (parts + write) / (px / 1e6),
           peak * 1048576 / px}'
  done
}

say "PNG files at 1 MP"
[ -x "$BUILD/bin/bench_png_bench" ] && (cd "$work" && "$BUILD/bin/bench_png_bench")

say "Editor snaps at 1 MP"
(cd "$work" && "$BUILD/bin/bench_snap_bench" 5)

say "First and later snaps at 1, 12 and 24 MP (watershed, in-process), peak memory per pixel"
for size in "1024 1024 3" "4000 3000 2" "6000 4000 2"; do
  set -- $size
  for cut in classic refined; do
    after=$(cd "$work" && "$BUILD/bin/bench_largesnap_bench" "$1" "$2" "$cut" "$3")
    echo "$after"
    if [ -n "$BEFORE" ] && [ -x "$BEFORE/bin/bench_largesnap_bench" ]; then
      before=$(cd "$work" && "$BEFORE/bin/bench_largesnap_bench" "$1" "$2" "$cut" "$3")
      echo "before: $before"
      # Both print a hash of their last labels (an earlier tree may not): they must agree.
      hash_after=$(echo "$after" | grep -o 'labels_hash=[0-9a-f]*' || true)
      hash_before=$(echo "$before" | grep -o 'labels_hash=[0-9a-f]*' || true)
      if [ -n "$hash_after" ] && [ -n "$hash_before" ]; then
        [ "$hash_after" = "$hash_before" ] && echo "labels: as before" ||
          echo "labels: DIFFERENT from before"
      fi
    fi
  done
done

say "Editor at 24 MP: snaps and peak memory per pixel (bytes per pixel = MB per MP), both cuts"
if [ -n "${DISPLAY:-}" ]; then
  for cut in classic refined; do
    (cd "$work" && LIBGL_ALWAYS_SOFTWARE=1 "$BUILD/bin/bench_editor_bench" --sizes 24 --runs 1 \
      --cut "$cut" 2>/dev/null | grep -E '^(cut:|\| [0-9])')
    if [ -n "$BEFORE" ] && [ -x "$BEFORE/bin/bench_editor_bench" ]; then
      echo "before:"
      (cd "$work" && LIBGL_ALWAYS_SOFTWARE=1 "$BEFORE/bin/bench_editor_bench" --sizes 24 --runs 1 \
        --cut "$cut" 2>/dev/null | grep -E '^(cut:|\| [0-9])')
    fi
  done
else
  echo "(skipped: needs an X display, e.g. Xvfb, in DISPLAY)"
fi

say "Watershed per megapixel (gradient, sort, flood, fuse, mean image; the write apart)"
watershed "$BUILD" after
if [ -n "$BEFORE" ]; then
  watershed "$BEFORE" before
fi

say "KMeans on large photo strokes (engine benchmark)"
(cd "$work" && "$BUILD/bin/bench_engine_bench" kmeans-photo-strokes-1MP kmeans-100000-colours-1MP)
if [ -n "$BEFORE" ]; then
  echo "before:"
  (cd "$work" && "$BEFORE/bin/bench_engine_bench" kmeans-photo-strokes-1MP kmeans-100000-colours-1MP)
fi

say "vornik-cut against OpenCV grabCut, and the memory of --segment none"
/usr/bin/python3 bench/cut_vs_grabcut.py --build "$BUILD"
if [ -n "$BEFORE" ]; then
  echo "before:"
  /usr/bin/python3 bench/cut_vs_grabcut.py --build "$BEFORE" --skip-grabcut --memory-sizes 16
fi

#!/usr/bin/env bash
# Instructions per sample of each kind of creation rendered through the processor, counted by
# callgrind (deterministic for one binary, so a change in these figures is a change in the code).
# Usage: tools/callgrind-figures.sh [build-dir]   (needs valgrind and zevrin_render_once built)
set -euo pipefail
build=${1:-build}
program="$build/bench/zevrin_render_once"
seconds=2
samples=$((seconds * 48000 / 512 * 512))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/out" "$program" "$1" "$2" >/dev/null 2>"$work/log"
  grep -m1 "Collected" "$work/log" | awk '{print $4}' | tr -d ','
}

printf "%-11s %14s\n" kind "instr/sample"
for kind in delay modular generative studio synth; do
  base=$(count "$kind" 0)
  full=$(count "$kind" "$seconds")
  awk -v k="$kind" -v f="$full" -v b="$base" -v n="$samples" 'BEGIN { printf "%-11s %14.1f\n", k, (f - b) / n }'
done

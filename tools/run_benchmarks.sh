#!/usr/bin/env bash
# Runs every benchmark program in a build folder and prints its figures.
set -euo pipefail
build=$1
shopt -s nullglob
export BENCHMARK_COLOR=false  # plain figures for logs and notes
for b in "$build"/bench_*; do
  [[ -x "$b" && -f "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b"
done

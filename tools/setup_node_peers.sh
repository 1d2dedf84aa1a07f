#!/usr/bin/env bash
# Installs the npm libraries bench_peers compares with (bench/node_peers/package.json,
# pinned with their dependencies by its package-lock.json) into BUILD/node-peers.
# Quiet and quick when they are installed; without npm, or when the registry cannot
# be reached, it says so and the benchmark skips them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
from=$root/bench/node_peers
into=$build/node-peers

if ! command -v npm > /dev/null 2>&1; then
  echo "setup: npm not found; bench_peers skips the npm peers" >&2
  exit 0
fi
mkdir -p "$into"
if [[ -d "$into/node_modules" ]] && cmp -s "$from/package-lock.json" "$into/package-lock.json"; then exit 0; fi
cp "$from/package.json" "$from/package-lock.json" "$into/"
echo "setup: installing the npm peers into $into" >&2
if ! (cd "$into" && npm ci --no-audit --no-fund --loglevel=error > /dev/null); then
  # Not marked as installed, so the next run tries again.
  rm -f "$into/package-lock.json"
  echo "setup: npm ci failed; bench_peers skips the npm peers" >&2
fi

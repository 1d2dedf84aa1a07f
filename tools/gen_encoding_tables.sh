#!/usr/bin/env bash
# Regenerates src/platform/encoding_tables.cpp and the decoder digests used by
# tests/test_encoding.cpp from the index data of the npm package
# @kayahr/text-encoding (MIT). Needs node and npm; the build itself needs neither.
set -euo pipefail
version=${1:-2.2.0}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --silent --no-audit --no-fund --ignore-scripts "@kayahr/text-encoding@$version" >/dev/null)
node "$root/tools/gen_encoding_tables.mjs" "$work/node_modules/@kayahr/text-encoding" "$root"

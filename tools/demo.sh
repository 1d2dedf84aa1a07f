#!/usr/bin/env bash
# Pipes the bundled sample requests through tessel-extractd and prints the
# requests, then the answers (in the order they finish).
set -euo pipefail
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/samples"
echo "requests:"
sed 's/^/  /' requests.jsonl
echo "answers:"
"$bin" < requests.jsonl | sed 's/^/  /'

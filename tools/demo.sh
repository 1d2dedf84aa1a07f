#!/usr/bin/env bash
# Sends the bundled sample requests to tessel-extractd, as the host does, and
# prints each answer as it arrives. Input stays open until every request has
# its answer, because end of input stops the sidecar and drops unfinished work.
set -euo pipefail
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/samples"
echo "requests:"
sed 's/^/  /' requests.jsonl
echo "answers:"
coproc SIDECAR { "$bin"; }
expected=0
while IFS= read -r line; do
  printf '%s\n' "$line" >&"${SIDECAR[1]}"
  expected=$((expected + 1))
done < requests.jsonl
for ((i = 0; i < expected; i++)); do
  IFS= read -r -t 30 answer <&"${SIDECAR[0]}" || { echo "  (no answer within 30 s)"; break; }
  printf '  %s\n' "$answer"
done
printf '%s\n' '{"version":1,"requestId":"bye","command":"shutdown"}' >&"${SIDECAR[1]}"
IFS= read -r -t 30 answer <&"${SIDECAR[0]}" && printf '  %s\n' "$answer"
wait "$SIDECAR_PID" 2>/dev/null || true

#!/usr/bin/env bash
# Sends the bundled sample requests to tessel-extractd, as the host does, and
# prints each answer as it arrives. Input stays open until every request has
# its answer, because end of input stops the sidecar and drops unfinished work.
# Given tessel-extract as well (second argument), then shows the same readers
# from the command line.
set -euo pipefail
trap "" PIPE  # a sidecar that died shows as missing answers, not a killed script
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cli=""
if [[ $# -ge 2 ]]; then cli=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/samples"
echo "requests:"
sed 's/^/  /' requests.jsonl
echo "answers:"
coproc SIDECAR { "$bin"; }
# Keep our own copies: bash unsets SIDECAR when the program exits.
exec {to}>&"${SIDECAR[1]}" {from}<&"${SIDECAR[0]}"
pid=$SIDECAR_PID
expected=0
while IFS= read -r line; do
  printf '%s\n' "$line" >&"$to" || break
  expected=$((expected + 1))
done < requests.jsonl
for ((i = 0; i < expected; i++)); do
  IFS= read -r -t 30 answer <&"$from" || { echo "  (no answer within 30 s)"; break; }
  printf '  %s\n' "$answer"
done
printf '%s\n' '{"version":1,"requestId":"bye","command":"shutdown"}' >&"$to" 2>/dev/null || true
IFS= read -r -t 30 answer <&"$from" && printf '  %s\n' "$answer"
wait "$pid" 2>/dev/null || true

[[ -n "$cli" ]] || exit 0
show() {
  echo
  echo "\$ tessel-extract $*"
  local out status
  out=$("$cli" "$@" 2>&1) && status=0 || status=$?
  printf '%s\n' "$out" | sed 's/^/  /'
  echo "  (exit status $status)"
}
show welcome.docx
show --json --tokens people.csv
show .
show --ext pptx people.csv

#!/usr/bin/env bash
# Runs every fuzz target in a build folder for a few seconds each, starting from
# its seed corpus under fuzz/corpus/<target>/ when there is one.
set -euo pipefail
build=$1
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
status=0
targets=("$build"/fuzz_* "$build"/glyphs/fuzz_*)
if [[ ${#targets[@]} -eq 0 ]]; then echo "fuzz: no targets built"; exit 0; fi
for target in "${targets[@]}"; do
  [[ -x "$target" && -f "$target" ]] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  seeds=()
  [[ -d "$root/fuzz/corpus/$name" ]] && seeds=("$root/fuzz/corpus/$name")
  # The sidecar's readers hold a small multiple of their input plus 16 MiB,
  # whatever its shape: no single allocation for a fuzz input may come near
  # 64 MiB. Images are decoded whole, so the glyphs targets keep the default.
  # Inputs up to 64 KiB leave room for files whose parts refer to one piece
  # again and again (the default is the largest seed, a few kilobytes).
  limits=(-rss_limit_mb=2048 -max_len=65536)
  [[ $name != fuzz_glyphs_* ]] && limits+=(-malloc_limit_mb=64)
  if "$target" -max_total_time="$seconds" "${limits[@]}" -timeout=10 -print_final_stats=1 "$work" "${seeds[@]}" \
       >"$work/log" 2>&1; then
    echo "fuzz: $name ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log" | awk '{print $2}' || true) runs)"
  else
    echo "fuzz: $name FAILED"; tail -40 "$work/log"; status=1
  fi
  rm -rf "$work"
done
exit $status

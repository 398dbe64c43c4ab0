#!/usr/bin/env bash
# Runs the benchmarks built into BUILD_DIR/bench: every program there, or the one named.
#   bench/run-bench.sh BUILD_DIR [NAME]
# Each benchmark prints, as its last line, "<name>: ratio <value> (target <target>)". A
# benchmark fails when it exits non-zero, prints no such line, or its ratio is above its target;
# the script exits 1 when any failed, 2 on a usage error.
set -uo pipefail

build=${1:-}
name=${2:-}
if [ -z "$build" ] || [ ! -d "$build/bench" ]; then
  echo "usage: run-bench.sh BUILD_DIR [NAME]  (BUILD_DIR/bench must exist)" >&2
  exit 2
fi

programs=()
if [ -n "$name" ]; then
  if [ ! -x "$build/bench/$name" ] || [ -d "$build/bench/$name" ]; then
    echo "run-bench.sh: no benchmark '$name' in $build/bench" >&2
    exit 2
  fi
  programs=("$build/bench/$name")
else
  for p in "$build"/bench/*; do
    [ -f "$p" ] && [ -x "$p" ] && programs+=("$p")
  done
fi
if [ ${#programs[@]} -eq 0 ]; then
  echo "run-bench.sh: no benchmarks in $build/bench" >&2
  exit 2
fi

failed=0
summary=()
for p in "${programs[@]}"; do
  bench=$(basename "$p")
  echo "== $bench"
  out=$(mktemp)
  "$p" 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  last=$(tail -n 1 "$out")
  rm -f "$out"
  verdict=ok
  if [[ "$last" =~ ^([A-Za-z0-9_.-]+):\ ratio\ ([0-9.eE+-]+)\ \(target\ ([0-9.eE+-]+)\)$ ]]; then
    ratio=${BASH_REMATCH[2]}
    target=${BASH_REMATCH[3]}
    if ! awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }'; then verdict="above target"; fi
  else
    verdict="no ratio line"
  fi
  if [ "$status" -ne 0 ] && [ "$verdict" = ok ]; then verdict="exit status $status"; fi
  [ "$verdict" = ok ] || failed=1
  summary+=("$bench: $verdict${ratio:+ (ratio $ratio, target $target)}")
  unset ratio target
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit $failed

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (fuzz/CMakeLists.txt, into ROOT/build-fuzz) and runs
# each for a bounded time.
#   fuzz/run-fuzz.sh ROOT [SECONDS] [TARGET...]
# SECONDS defaults to 60 per target. The corpus of each target lives in
# ROOT/build-fuzz/corpus/<target> (seeded from the shared test data and small examples) and
# grows from run to run; a finding is written to ROOT/build-fuzz/findings/<target>/ and makes
# the script exit 1.
set -uo pipefail

root=${1:-}
seconds=${2:-60}
if [ -z "$root" ] || [ ! -f "$root/fuzz/CMakeLists.txt" ]; then
  echo "usage: run-fuzz.sh ROOT [SECONDS] [TARGET...]" >&2
  exit 2
fi
shift
[ $# -gt 0 ] && shift
case "$seconds" in ''|*[!0-9]*) echo "run-fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;; esac

build="$root/build-fuzz"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2

CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$build" -j "$jobs" --target "${build_targets[@]}" || exit 1

# Seeds: real tool output for the text parsers, small examples for the rest.
seed() { # target name content
  mkdir -p "$build/corpus/$1"
  printf '%b' "$3" > "$build/corpus/$1/$2"
}
data="${ORALIB_TESTDATA_DIR:-$root/../shared/testdata}/oracle-output"
mkdir -p "$build/corpus/parse_output" "$build/corpus/ora_errors"
if [ -d "$data" ]; then
  cp "$data"/[0-3][0-9]_rman-*.txt "$build/corpus/parse_output/" 2>/dev/null
  cp "$data"/*.txt "$build/corpus/ora_errors/" 2>/dev/null
fi
# The project's own samples, also where the real output is absent.
cp "$root"/tests/samples/rman/*.log "$root"/demo/samples/*.log "$build/corpus/parse_output/" 2>/dev/null
cp "$root"/tests/samples/sqlplus/*.txt "$build/corpus/ora_errors/" 2>/dev/null
seed parse_output banner 'Recovery Manager: Release 19.0.0.0.0\nRMAN-03009: x\nORA-19554: y\nORA-27000: z\nORA-19511: SBT error = 7111, errno = 1002\nRecovery Manager complete.\n'
seed ora_errors excl 'ORA-01017\n[\0ORA-01017: denied\nORA-28000: locked\n'
seed connect_password two 'run {\nallocate channel c1 type disk connect sys/5abc@S1;\nallocate channel c2 connect u/plain@S2;\n}\n'
seed connect_password echo 'RMAN> connect target sys/secret@ORCL\nSET ENCRYPTION IDENTIFIED BY "pw" ONLY;\n'
seed log_line run 'RMAN> run {\r\n\tallocate channel c1;\x1b[0m\x7f\n}\n'
mkdir -p "$build/corpus/connect_password"
for i in $(seq 20000); do printf 'RMAN-00001: connect a/b\n'; done > "$build/corpus/connect_password/long-echo"
seed quote_password plain 'sys/secret@ORCL'
seed quote_password nosvc 'us@er/p@ss'
seed expand_range mixed '3, 1-2, 5-4, x,1-9999999999999'
seed expand_range adjacent '7,1-40000,40001-80000,80001-120000,120001-160000'
seed split args '  \n  rman target / cmdfile=/tmp/x.rcv '
seed split commas ',\na,,b'
seed trim blanks '  ab \t\xa0 '
seed unserialize_message clone '<CNMessage ns="22" type="194"><object no="1" ns="22" type="31"><int64 no="2">22</int64></object><object no="2" ns="22" type="31"><int64 no="1">7</int64><string no="3">CLONE1</string></object><string no="3">srchost</string><string no="9">a|b|c|12|e</string><int64 no="16">101</int64></CNMessage>'
seed unserialize_message list '<CNMessage ns="30" type="2599"><list no="1"><item ns="30" type="2598"><int64 no="2">7</int64></item></list></CNMessage>'
seed unserialize_message cache '<CNMessage ns="22" type="195"><string no="1">ORCL</string><string no="2">run {\r\n}</string><int64 no="3">-5</int64><string no="9"> </string></CNMessage>'

export ZU_REGISTRY_DIR="$build/registry"   # no key, no log directory: nothing outside build-fuzz
mkdir -p "$ZU_REGISTRY_DIR"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=0
for t in "${targets[@]}"; do
  findings="$build/findings/$t"
  mkdir -p "$findings" "$build/corpus/$t"
  echo "== fuzz_$t for ${seconds}s"
  log="$build/fuzz_$t.log"
  # The credential masking must stay linear on texts of any size: its target gets inputs of up
  # to a megabyte, where a quadratic search shows as a timeout.
  max_len=16384
  [ "$t" = connect_password ] && max_len=1048576
  "$build/targets/fuzz_$t" "$build/corpus/$t" -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=2560 -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$findings/" \
    >"$log" 2>&1
  status=$?
  tail -n 12 "$log" | grep -E 'stat::number_of_executed_units|Done|ERROR|SUMMARY|crash|leak|timeout|oom' || true
  if [ $status -ne 0 ] || ls "$findings"/* >/dev/null 2>&1; then
    echo "fuzz_$t: FINDING (status $status); see $log and $findings/"
    failed=1
  else
    echo "fuzz_$t: no finding"
  fi
done
exit $failed

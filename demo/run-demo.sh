#!/usr/bin/env bash
# The demo: a sandbox installation under BUILD_DIR/demo, driven through the oralib tool so a
# person can watch each operation and its result.
#   demo/run-demo.sh BUILD_DIR
# Each step prints the command it runs ("$ oralib ...") and what came back, exit code included
# when it is not 0. Later parts of the library add their own steps below.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd)
ORALIB="$BUILD/tools/oralib"
DEMO="$BUILD/demo"
[ -x "$ORALIB" ] || { echo "run-demo: $ORALIB is missing; build first (./run build)" >&2; exit 1; }

# A fresh sandbox every run: registry, installation folders and logs all live under $DEMO.
rm -rf "$DEMO"
mkdir -p "$DEMO/registry" "$DEMO/home/Base" "$DEMO/temp" "$DEMO/log" "$DEMO/jobResults"
export ZU_REGISTRY_DIR="$DEMO/registry"
unset ZuInstanceName || true

step() { printf '\n==> %s\n' "$*"; }

# Runs the tool, shows the command line and its output; `expect N` before it allows exit N.
EXPECTED=0
expect() { EXPECTED=$1; }
oralib() {
  local shown="oralib"
  local arg
  for arg in "$@"; do
    case "$arg" in
      *[[:space:]]*|'') shown+=" '$arg'" ;;
      *) shown+=" $arg" ;;
    esac
  done
  printf '$ %s\n' "$shown"
  local rc=0 out
  out=$("$ORALIB" "$@" 2>&1) || rc=$?
  [ -z "$out" ] || printf '%s\n' "$out" | sed 's/^/    /'
  if [ "$rc" -ne 0 ]; then
    printf '    (exit %d)\n' "$rc"
  fi
  if [ "$rc" -ne "$EXPECTED" ]; then
    echo "run-demo: expected exit $EXPECTED, got $rc" >&2
    exit 1
  fi
  EXPECTED=0
}

demo_registry() {
  step "Seed the sandbox registry (root $ZU_REGISTRY_DIR, instance Instance001)"
  oralib registry set --section Base dTARVIKHOME "$DEMO/home"
  oralib registry set --section Base dTARVIKTEMPDIR "$DEMO/temp"
  oralib registry set --section Base dBASEHOME "$DEMO/home/Base"
  oralib registry set --section Base dJOBRESULTSDIR "$DEMO/jobResults"
  oralib registry set --section Base sClientName demo-client
  oralib registry set --section EventManager dEVLOGDIR "$DEMO/log"
  echo "    the Base section on disk ($ZU_REGISTRY_DIR/Instance001/Base/.properties):"
  sed 's/^/      /' "$ZU_REGISTRY_DIR/Instance001/Base/.properties"

  step "Agent values: the default section is OracleAgent, --hubnode selects Hubnode"
  oralib registry set NLS_LANG American_America.AL32UTF8
  oralib registry get NLS_LANG
  oralib --json registry get NLS_LANG
  oralib registry set --hubnode sORARUNBKPONDBROLE 3
  oralib registry get --section OracleAgent --hubnode sORARUNBKPONDBROLE
  step "Absent keys and refused values answer with exit 1"
  oralib registry delete NLS_LANG
  expect 1; oralib registry get NLS_LANG
  expect 1; oralib registry set NLS_LANG ''
  expect 2; oralib registry get
}

demo_sections() {
  step "The agent's section by application type"
  oralib section --app-type 22
  oralib section --app-type 61
  echo "    (create the OracleSapAgent section by storing a value in it)"
  oralib registry set --section OracleSapAgent sNote demo
  oralib section --app-type 61
  oralib --json section --app-type 128

  step "The last synchronised restore job id, kept per section"
  expect 1; oralib syncjob get --app-type 22
  oralib syncjob save --app-type 22 4711
  oralib syncjob get --app-type 22
  oralib syncjob save --app-type 61 815
  oralib --json syncjob get --app-type 61
}

demo_environment() {
  step "Environment in the Windows-style manner: the result tells the size needed"
  export ORACLE_SID=DEMO1
  oralib env get ORACLE_SID
  oralib env get --size 6 ORACLE_SID
  oralib env get --size 5 ORACLE_SID
  oralib --json env get --size 5 ORACLE_SID
  expect 1; oralib env get NOT_SET_ANYWHERE
  oralib env set NLS_DATE_FORMAT 'Mon DD YYYY HH24:MI:SS'
}

demo_paths() {
  step "Installation paths and temporary script names"
  oralib paths
  oralib paths --prefix rman --ext rcv --time 1700000000
  oralib --json paths --time 1700000000
  echo "    (without a temporary directory the script name cannot be formed)"
  oralib registry delete --section Base dTARVIKTEMPDIR
  expect 1; oralib paths --time 1700000000
  oralib registry set --section Base dTARVIKTEMPDIR "$DEMO/temp"
  step "What the tool logged ($DEMO/log/oralib.log)"
  sed 's/^/    /' "$DEMO/log/oralib.log"
}

demo_registry
demo_sections
demo_environment
demo_paths

printf '\nDemo finished; the sandbox stays in %s\n' "$DEMO"

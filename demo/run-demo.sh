#!/usr/bin/env bash
# The demo: installs the library into a sandbox under BUILD_DIR/demo, builds the embedded
# default there (registry, management database, an Oracle home served by oracle-sim, archived
# logs, a media agent's mount paths) and runs the agent's main job through the installed
# oralib tool, so that a person can watch each decision and the reason for it.
#   demo/run-demo.sh BUILD_DIR
# Each step prints the command it runs ("$ oralib ...") and what came back, the exit code when
# it is not 0. The demo stops with a non-zero exit code at the first step that does not end
# as expected. Every run starts from an empty sandbox, so the demo can be run again and again.
#
# The Oracle OS user (the owner of the Oracle home, under whom sqlplus runs): when the demo
# runs as root it is a system user "oradba<pid>" of this run, created for it and removed
# afterwards (a name of its own, so that demos running side by side never remove each other's
# user; one that exists already is used and kept); when the sandbox cannot be
# reached by another user, or the demo does not run as root, it is the user running the demo.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)
DEMO="$BUILD/demo"
PREFIX="$DEMO/install"
ORALIB="$PREFIX/bin/oralib"
ZUADMIN="$PREFIX/bin/zuadmin"
ORACLE_SIM="$BUILD/tools/oracle-sim"
CLEANUP_SIM="$BUILD/tools/cleanup-sim"
EXAMPLE="$BUILD/examples/plain-names"
for program in "$BUILD/tools/oralib" "$ORACLE_SIM" "$CLEANUP_SIM" "$EXAMPLE"; do
  [ -x "$program" ] || { echo "run-demo: $program is missing; build first (./run build)" >&2; exit 1; }
done
for tool in cmake sqlite3; do
  command -v "$tool" >/dev/null || { echo "run-demo: $tool is missing (./run deps installs it)" >&2; exit 1; }
done

step() { printf '\n==> %s\n' "$*"; }
note() { printf '    %s\n' "$@"; }
fail() { echo "run-demo: $*" >&2; exit 1; }

# Runs a program, shows the command line and its output; `expect N` before it allows exit N.
EXPECTED=0
expect() { EXPECTED=$1; }
run_shown() { # name-to-show program args...
  local shown=$1 program=$2
  shift 2
  local arg
  for arg in "$@"; do
    case "$arg" in
      "$DEMO"/*) shown+=" ${arg/#$DEMO/\$DEMO}" ;;
      *[[:space:]]*|'') shown+=" '$arg'" ;;
      *) shown+=" $arg" ;;
    esac
  done
  printf '$ %s\n' "$shown"
  local rc=0 out
  out=$("$program" "$@" 2>&1) || rc=$?
  [ -z "$out" ] || printf '%s\n' "$out" | sed "s|$DEMO|\$DEMO|g; s/^/    /"
  if [ "$rc" -ne 0 ]; then
    printf '    (exit %d)\n' "$rc"
  fi
  if [ "$rc" -ne "$EXPECTED" ]; then
    fail "expected exit $EXPECTED, got $rc"
  fi
  EXPECTED=0
}
oralib() { run_shown oralib "$ORALIB" "$@"; }
plain_names() { run_shown plain-names "$EXAMPLE" "$@"; }

sql() { sqlite3 -batch -bail "$DEMO/mgmt.db" "$@"; }
# A text as an SQL string literal.
q() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/''/g")"; }
# A fresh random password for each run: nothing secret is written into this script.
new_password() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }

# ---------------------------------------------------------------------------------------------
# A fresh sandbox every run: installation, registry, database, Oracle home and logs all live
# under $DEMO.
rm -rf "$DEMO"
mkdir -p "$DEMO"
chmod 0755 "$DEMO"
export ZU_REGISTRY_DIR="$DEMO/registry"
unset ZuInstanceName ZU_DEBUG_LEVEL ZU_LOG_WRITER_LEVEL ZU_NET_TIMEOUT_UNIT_MS || true
echo "The demo sandbox is \$DEMO = $DEMO"

# useradd and userdel refuse while another process holds the account files' lock (tests
# that create users may run beside the demo): try again for a few seconds.
account_tool() {
  local attempt out
  for attempt in $(seq 1 100); do
    if out=$("$@" 2>&1); then
      return 0
    fi
    case "$out" in
      *lock*) sleep 0.05 ;;
      *) printf '%s\n' "$out" >&2; return 1 ;;
    esac
  done
  printf '%s\n' "$out" >&2
  return 1
}

CREATED_USER=""
cleanup() {
  if [ -n "$CREATED_USER" ]; then
    account_tool userdel "$CREATED_USER" || echo "run-demo: could not remove the OS user $CREATED_USER" >&2
  fi
}
trap cleanup EXIT

demo_install() {
  step "Install the library, its headers and the tools into \$DEMO/install"
  printf '$ cmake --install %s --prefix $DEMO/install\n' "$BUILD"
  cmake --install "$BUILD" --prefix "$PREFIX" >"$DEMO/install.log" 2>&1 ||
    { cat "$DEMO/install.log" >&2; fail "cmake --install failed"; }
  (cd "$PREFIX" && find . -path ./include -prune -o \( -type f -o -type l \) -print | sort | sed 's|^\./|    |')
  note "$(find "$PREFIX/include" -name '*.h' | wc -l) headers under include/oralib and include/platform"
  oralib --version
}

demo_os_user() {
  step "The Oracle OS user"
  ORAUSER=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    local name="oradba$$"
    if ! id "$name" >/dev/null 2>&1; then
      account_tool useradd --system --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin --user-group "$name" || fail "cannot create the OS user $name"
      CREATED_USER=$name
    fi
    if runuser -u "$name" -- test -x "$DEMO"; then
      ORAUSER=$name
    else
      note "$name cannot reach $DEMO (a folder above it is closed to other users)"
    fi
  fi
  note "sqlplus and rman run as '$ORAUSER' (uid $(id -u "$ORAUSER"))"
}

demo_registry() {
  step "Registry: root $ZU_REGISTRY_DIR, instance Instance001"
  mkdir -p "$DEMO/home/Base" "$DEMO/temp" "$DEMO/log" "$DEMO/jobResults" "$DEMO/keys" "$DEMO/run"
  chmod 0700 "$DEMO/keys" "$DEMO/run"
  note "the registry root does not exist yet: the first value makes it, with --create"
  oralib registry set --create --section Base dTARVIKHOME "$DEMO/home"
  oralib registry set --section Base dTARVIKTEMPDIR "$DEMO/temp"
  oralib registry set --section Base dBASEHOME "$DEMO/home/Base"
  oralib registry set --section Base dJOBRESULTSDIR "$DEMO/jobResults"
  oralib registry set --section Base dZURUNTIMEDIR "$DEMO/run"
  oralib registry set --section Base sClientName demo-client
  oralib registry set --section Base sPhysicalMachine demo-host
  oralib registry set --section Base sPasswordKeyFile "$DEMO/keys/password.key"
  oralib registry set --section EventManager dEVLOGDIR "$DEMO/log"
  oralib registry set --hubnode sManagementDatabase "$DEMO/mgmt.db"
  note "(this node is the RAC node demo-client: the value sits in the instance's own section)"
  oralib registry set --section= sPhysicalNodeName demo-client
  note "the Base section on disk (\$DEMO/registry/Instance001/Base/.properties):"
  sed "s|$DEMO|\$DEMO|g; s/^/      /" "$ZU_REGISTRY_DIR/Instance001/Base/.properties"

  step "The library's registry, environment and path wrappers"
  oralib registry set NLS_LANG American_America.AL32UTF8
  oralib --json registry get NLS_LANG
  oralib registry delete NLS_LANG
  expect 1; oralib registry get NLS_LANG
  expect 3; oralib registry set NLS_LANG ''
  expect 2; oralib registry get
  oralib section --app-type 61
  oralib syncjob save --app-type 22 4711
  oralib --json syncjob get --app-type 22
  ORACLE_SID=DEMO1 oralib env get --size 6 ORACLE_SID
  ORACLE_SID=DEMO1 oralib env get --size 5 ORACLE_SID
  oralib paths --prefix rman --ext rcv --time 1700000000
}

demo_database() {
  step "Password key and management database (zuadmin)"
  run_shown zuadmin "$ZUADMIN" genkey
  run_shown zuadmin "$ZUADMIN" init-db
  note "clients, instances, a RAC database with an instance per node, a SAP instance, their"
  note "subclients (applications) and the media agent's mount paths:"
  OHOME="$DEMO/oracle/product/19c"
  local ma="$DEMO/ma"
  sql <<SQL
INSERT INTO client (id, name, host_name, is_rac) VALUES
  (1, 'demo-client', 'demo-host.example.com', 0),
  (2, 'demo-node2', 'demo-node2.example.com', 0),
  (3, 'demo-rac', 'demo-rac-scan.example.com', 1),
  (4, 'demo-ma', 'demo-ma.example.com', 0),
  (5, 'demo-clonehost', 'demo-clonehost.example.com', 0);
INSERT INTO zoneset (id, number) VALUES (1, 42);
INSERT INTO instance (id, name, client_id) VALUES (1, 'DEMO1', 1), (2, 'RACDB', 3), (3, 'SAPDB', 1);
INSERT INTO instance_property (instance_id, name, value) VALUES
  (1, 'OracleHome', $(q "$OHOME")), (1, 'OSUser', $(q "$ORAUSER")), (1, 'ConnectUser', 'SYS'),
  (1, 'TNSServiceName', 'DEMO1SVC'), (1, 'TNSAdmin', ''), (1, 'ConnectPassword', ''),
  (3, 'OracleHome', $(q "$OHOME")), (3, 'OSUser', $(q "$ORAUSER")), (3, 'ConnectUser', 'sys'),
  (3, 'TNSServiceName', 'SAPSVC'), (3, 'TNSAdmin', ''), (3, 'ConnectPassword', '');
INSERT INTO rac_instance (instance_id, client_id, position, instance_name, oracle_home, os_user,
                          connect_user, tns_service_name) VALUES
  (2, 2, 0, 'RACDB2', $(q "$OHOME"), $(q "$ORAUSER"), 'sys', 'RACSVC'),
  (2, 1, 1, 'RACDB1', $(q "$OHOME"), $(q "$ORAUSER"), 'sys', 'RACSVC');
INSERT INTO backup_set (id, instance_id, name, guid) VALUES
  (1, 1, 'default', 'DEMO1-6f1c0e4a'), (2, 2, 'default', 'RACDB-0d2b7c91'),
  (3, 3, 'default', 'SAPDB-95e3a1f0');
INSERT INTO application (id, client_id, instance_id, backup_set_id, app_type, name) VALUES
  (1, 1, 1, 1, 22, 'archivelogs'), (2, 3, 2, 2, 80, 'archivelogs'), (3, 1, 3, 3, 61, 'archivelogs');
INSERT INTO mount_path (id, library, path, ma_client_id) VALUES
  (1, 'disklib1', $(q "$ma/mp1"), 4), (2, 'disklib1', $(q "$ma/mp2"), 4);
INSERT INTO subclient_mount_path (app_id, mount_path_id, state) VALUES (1, 1, 0), (1, 2, 1);
SQL
  sql -header -column "SELECT a.id AS app, a.app_type AS type, i.name AS instance, c.name AS client
                       FROM application a JOIN instance i ON i.id = a.instance_id
                       JOIN client c ON c.id = a.client_id ORDER BY a.id" | sed 's/^/      /'

  step "Connect passwords: random for this run, stored encrypted through zuadmin"
  DEMO_PW=$(new_password)
  RAC_PW=$(new_password)
  SAP_PW=$(new_password)
  printf '$ zuadmin set-password 1 < (password)\n'
  printf '%s\n' "$DEMO_PW" | "$ZUADMIN" set-password 1 | sed 's/^/    /'
  printf '$ zuadmin set-password 3 < (password)\n'
  printf '%s\n' "$SAP_PW" | "$ZUADMIN" set-password 3 | sed 's/^/    /'
  printf '$ zuadmin encrypt < (password)   # for the RAC instances\n'
  local encrypted
  encrypted=$(printf '%s\n' "$RAC_PW" | "$ZUADMIN" encrypt)
  sql "UPDATE rac_instance SET connect_password = $(q "$encrypted") WHERE instance_id = 2"
  note "stored: $(sql "SELECT substr(value, 1, 16) FROM instance_property
                       WHERE instance_id = 1 AND name = 'ConnectPassword' ORDER BY since DESC LIMIT 1")..."
}

write_state() { # sid, then the state lines on standard input
  cat >"$OHOME/sim/$1.state"
}

demo_oracle_home() {
  step "Oracle home \$DEMO/oracle/product/19c: oracle-sim as bin/sqlplus and bin/rman"
  mkdir -p "$OHOME/bin" "$OHOME/sim" "$DEMO/arch/DEMO1" "$DEMO/arch/SAPDB"
  cp "$ORACLE_SIM" "$OHOME/bin/sqlplus"
  cp "$ORACLE_SIM" "$OHOME/bin/rman"
  : >"$OHOME/bin/oracle"
  chmod 0750 "$OHOME/bin/oracle"
  # The archived logs on disk: DEMO1 has six, two of them backed up; SAPDB has three.
  local seq
  for seq in 101 102 103 104 105 106; do
    printf 'redo %s\n' "$seq" >"$DEMO/arch/DEMO1/1_${seq}_1150000000.arc"
  done
  for seq in 301 302 303; do
    printf 'redo %s\n' "$seq" >"$DEMO/arch/SAPDB/SAPDBarch1_${seq}_1150000000.dbf"
  done
  write_state DEMO1 <<STATE
# A single instance archiving to a file-system folder.
service DEMO1SVC
archive_dest VALID|$DEMO/arch/DEMO1
archived_log $DEMO/arch/DEMO1/1_101_1150000000.arc|A|1
archived_log $DEMO/arch/DEMO1/1_102_1150000000.arc|A|1
archived_log $DEMO/arch/DEMO1/1_103_1150000000.arc|A|0
archived_log $DEMO/arch/DEMO1/1_104_1150000000.arc|A|0
archived_log $DEMO/arch/DEMO1/1_105_1150000000.arc|A|0
archived_log $DEMO/arch/DEMO1/1_106_1150000000.arc|A|0
user sys|OPEN|sysdba|$DEMO_PW
STATE
  write_state RACDB1 <<STATE
# This node's instance of a RAC database archiving into a recovery area on ASM.
db_name RACDB
service RACSVC
archive_dest VALID|USE_DB_RECOVERY_FILE_DEST
recovery_dest +FRA|10737418240|9824377446
recovery_area_usage ARCHIVED LOG|61.5|0|40
recovery_area_usage BACKUP PIECE|30|0|12
archived_log +FRA/RACDB/ARCHIVELOG/2024_01_08/thread_1_seq_201.1234.1157686801|A|0
archived_log +FRA/RACDB/ARCHIVELOG/2024_01_08/thread_1_seq_202.1235.1157690402|A|0
user sys|OPEN|sysdba|$RAC_PW
STATE
  write_state SAPDB <<STATE
# The SAP variant: the database lists five logs, three of them are still in the folder.
service SAPSVC
archive_dest VALID|$DEMO/arch/SAPDB
archived_log $DEMO/arch/SAPDB/SAPDBarch1_299_1150000000.dbf|A|0
archived_log $DEMO/arch/SAPDB/SAPDBarch1_300_1150000000.dbf|A|0
archived_log $DEMO/arch/SAPDB/SAPDBarch1_301_1150000000.dbf|A|0
archived_log $DEMO/arch/SAPDB/SAPDBarch1_302_1150000000.dbf|A|0
archived_log $DEMO/arch/SAPDB/SAPDBarch1_303_1150000000.dbf|A|0
user sys|OPEN|sysdba|$SAP_PW
STATE
  chmod 0600 "$OHOME"/sim/*.state
  chown -R "$ORAUSER:$(id -gn "$ORAUSER")" "$DEMO/oracle" "$DEMO/arch"
  (cd "$OHOME" && ls -l bin sim | sed 's/^/    /')
  note "archived logs: $(ls "$DEMO/arch/DEMO1" | wc -l) in \$DEMO/arch/DEMO1, $(ls "$DEMO/arch/SAPDB" | wc -l) in \$DEMO/arch/SAPDB"
}

demo_qualify() {
  step "Log-backup decision for each application (sqlplus runs as $ORAUSER)"
  note "DEMO1: 4 of its 6 archived logs wait for a backup; the log threshold is 3"
  oralib qualify --app 1 --log-threshold 3 --disk-threshold 0
  note "RACDB (RAC, this node runs RACDB1): 2 logs wait, the recovery area is 91.5% used"
  oralib qualify --app 2 --log-threshold 10 --disk-threshold 85
  note "the RAC status file for the agent's disk log backups:"
  local status="$DEMO/jobResults/OSCLogBackupScripts/2/dbstatus.txt"
  [ -f "$status" ] || fail "no RAC status file at $status"
  printf '      %s: %s\n' "\$DEMO/jobResults/OSCLogBackupScripts/2/dbstatus.txt" "$(cat "$status")"
  note "SAPDB (SAP): the database lists 5 waiting logs, its folder holds 3; the threshold is 4"
  expect 1; oralib qualify --app 3 --log-threshold 4 --disk-threshold 0
  note "the same as JSON, for scripts:"
  oralib --json qualify --app 1 --log-threshold 3 --disk-threshold 0
}

demo_probe() {
  step "Database probe: the agent context from the management database, then sqlplus"
  oralib probe --app 1
  note "a RAC instance whose database is shut down:"
  sed -i 's/^service RACSVC$/service RACSVC\nopen_state SHUTDOWN/' "$OHOME/sim/RACDB1.state"
  expect 1; oralib probe --app 2
  expect 3; oralib qualify --app 2 --log-threshold 10 --disk-threshold 85
  printf '      dbstatus.txt now: %s\n' "$(cat "$DEMO/jobResults/OSCLogBackupScripts/2/dbstatus.txt")"
  sed -i '/^open_state SHUTDOWN$/d' "$OHOME/sim/RACDB1.state"
}

demo_rman() {
  step "RMAN log classification"
  local logs=()
  local dir
  local data=${ORALIB_TESTDATA_DIR:-$SRC/../shared/testdata}
  case "$data" in /*) ;; *) data="$SRC/$data" ;; esac
  if [ -d "$data/oracle-output" ]; then
    dir=$(cd "$data/oracle-output" && pwd)
    note "real RMAN logs from $dir:"
    logs=(07_rman-12c-incremental-merge-4-channels-complete.txt
          01_rman-11g-active-duplicate-rman-06059-ora-19625-ora-27037.txt
          26_rman-11g-sbt-tape-backup-fails-ora-19554-ora-27023-ora-19511-then-retry-succeeds.txt
          05_rman-19c-report-schema-rman-06139-warning.txt)
  else
    dir="$SRC/demo/samples"
    note "sample RMAN logs from demo/samples (the shared test data is not beside this checkout):"
    logs=(rman-archivelog-backup-complete.log rman-archived-log-missing.log rman-fra-full.log)
  fi
  pushd "$dir" >/dev/null
  local log
  for log in "${logs[@]}"; do
    [ -f "$log" ] || fail "missing sample $dir/$log"
  done
  expect 1; oralib rman-classify "${logs[@]}"
  note "the Oracle error lines of a tool's output, as the agent reports them:"
  oralib ora-errors --list "${logs[1]}"
  popd >/dev/null
}

demo_piece_format() {
  step "Backup piece format for zoneset 1 (number 42) and job 4711"
  oralib piece-format --zoneset 1 --job 4711
  oralib piece-format --zoneset 1 --placeholder
  oralib registry set sCustomBackupPieceFormat 'arch_%d_%U'
  oralib piece-format --zoneset 1 --job 4711
  oralib registry set sDisableBackupPieceFormat yes
  expect 1; oralib piece-format --zoneset 1 --job 4711
  oralib registry delete sCustomBackupPieceFormat
  oralib registry delete sDisableBackupPieceFormat
}

demo_sweep() {
  step "Sweep check of media agent demo-ma for DEMO1's disk log backups"
  local folder="ZU_APP_DUMPS/DEMO1-6f1c0e4a"
  mkdir -p "$DEMO/ma/mp1/$folder" "$DEMO/ma/mp2/$folder"
  printf 'piece\n' >"$DEMO/ma/mp1/$folder/2a_4711_DEMO1_0g2fq3kp_1_1"
  printf '<index/>\n' >"$DEMO/ma/mp2/$folder/2a_4711_DEMO1.xml"
  note "mp1 holds a log backup (its mapping is active, state 0); mp2 holds only an .xml file"
  note "and its mapping is inactive (state 1). The check first only looks:"
  oralib sweep-check --ma-client 4 --app 1
  [ -e "$DEMO/ma/mp2/$folder" ] || fail "looking removed the inactive mount path's folder"
  note "then acts as the agent's check does:"
  oralib sweep-check --ma-client 4 --app 1 --apply
  note "mappings left (mount path:state): $(sql "SELECT group_concat(mount_path_id || ':' || state, ' ')
                                                FROM subclient_mount_path WHERE app_id = 1")"
  [ ! -e "$DEMO/ma/mp2/$folder" ] || fail "the inactive mount path's folder is still there"
  note "once the log backups are swept away there is nothing left to sweep:"
  rm "$DEMO/ma/mp1/$folder/2a_4711_DEMO1_0g2fq3kp_1_1"
  expect 1; oralib --json sweep-check --ma-client 4 --app 1
}

demo_doctor() {
  step "The whole chain of one application, checked in the agent's order (oralib doctor)"
  note "DEMO1, healthy: every link passes, and the decision is the one qualify takes"
  oralib doctor --app 1 --log-threshold 3 --disk-threshold 90 --timeout 30
  note "the same with a broken link: the database now refuses the stored password"
  sed -i "s/^user sys|OPEN|sysdba|.*/user sys|OPEN|sysdba|changed-by-the-dba/" "$OHOME/sim/DEMO1.state"
  expect 3; oralib doctor --app 1 --log-threshold 3 --disk-threshold 90 --timeout 30
  sed -i "s/^user sys|OPEN|sysdba|changed-by-the-dba$/user sys|OPEN|sysdba|$DEMO_PW/" "$OHOME/sim/DEMO1.state"
  note "doctor changed nothing; with the password back the chain passes again"
  local json
  json=$("$ORALIB" --json doctor --app 1 --log-threshold 3 --disk-threshold 90 --timeout 30) ||
    fail "doctor failed after the password was restored"
  printf '$ oralib --json doctor --app 1 ... (one object; its first check and its exit code)\n'
  printf '%s\n' "$json" | grep -o '"exitCode":[0-9]*,"checks":\[{[^}]*}' | sed "s|$DEMO|\$DEMO|g; s/^/    /"
}

# The example's options for a clone with id $1 (into the array CLONE).
clone_options() {
  CLONE=(--clone-id "$1" --clone-client 5 --clone-sid "CLN$1" --clone-home "$OHOME"
         --clone-user "$ORAUSER" --clone-host demo-clonehost.example.com --source-instance 1)
}

demo_clone_cleanup() {
  step "Clone cleanup through the clean-up stand-in (cleanup-sim as \$DEMO/home/Modulon/ZaVivArize)"
  mkdir -p "$DEMO/home/Modulon"
  cp "$CLEANUP_SIM" "$DEMO/home/Modulon/ZaVivArize"
  export ZU_CLEANUP_SIM_RECORD="$DEMO/cleanup-record.txt"
  export ZU_CLEANUP_SIM_EXIT=0
  clone_options 7
  plain_names "$PREFIX/lib/liboralib.so" "${CLONE[@]}" --staging-path /stage/CLN7
  note "what the clean-up process received (\$DEMO/cleanup-record.txt):"
  printf '      command line: '
  sed -n 's/^arg //p' "$ZU_CLEANUP_SIM_RECORD" | sed "s|$DEMO|\$DEMO|g" | tr '\n' ' '
  printf '\n'
  grep -v '^arg ' "$ZU_CLEANUP_SIM_RECORD" | sed "s|$DEMO|\$DEMO|g; s/^/      /"
  grep -qx 'exit 0' "$ZU_CLEANUP_SIM_RECORD" || fail "the clean-up process did not finish"
  note "a clean-up process that fails with status 3 is reported as such:"
  rm -f "$ZU_CLEANUP_SIM_RECORD"
  ZU_CLEANUP_SIM_EXIT=3
  clone_options 8
  plain_names "$PREFIX/lib/liboralib.so" "${CLONE[@]}"
  unset ZU_CLEANUP_SIM_EXIT
}

demo_plain_names() {
  step "The four plain C names, loaded from the installed library with dlopen and dlsym"
  printf 'piece\n' >"$DEMO/ma/mp1/ZU_APP_DUMPS/DEMO1-6f1c0e4a/2a_4712_DEMO1_0h2fq3kq_1_1"
  clone_options 9
  plain_names "$PREFIX/lib/liboralib.so" --app 1 --log-threshold 3 --disk-threshold 0 \
    --rac-app 2 --ma-client 4 --sweep-app 1 "${CLONE[@]}"
  unset ZU_CLEANUP_SIM_RECORD
}

demo_logs() {
  step "Logs (\$DEMO/log, the folder of registry value EventManager/dEVLOGDIR)"
  (cd "$DEMO/log" && wc -l -- * | sed 's/^/    /')
  note "one log per program, a line per message: time, pid, thread, job, level (L diagnostic,"
  note "W structured log writer), then the operation and its text. The tool logs errors and its"
  note "answers (-v: everything); its last decisions:"
  { grep -h 'oralib qualify application' "$DEMO/log/oralib.log" || true; } |
    tail -n 3 | cut -d' ' -f6- | sed "s|$DEMO|\$DEMO|g; s/^/      /"
  local pw
  for pw in "$DEMO_PW" "$RAC_PW" "$SAP_PW"; do
    if grep -rqF -- "$pw" "$DEMO/log" "$DEMO/registry" "$DEMO/mgmt.db" "$DEMO/temp" "$DEMO/install"; then
      fail "a connect password was found in a log, the registry or the management database"
    fi
  done
  note "no connect password appears in any log, in the registry or in the management database"
}

demo_install
demo_os_user
demo_registry
demo_database
demo_oracle_home
demo_qualify
demo_probe
demo_rman
demo_piece_format
demo_sweep
demo_doctor
demo_clone_cleanup
demo_plain_names
demo_logs

printf '\nDemo finished; the sandbox stays in %s\n' "$DEMO"

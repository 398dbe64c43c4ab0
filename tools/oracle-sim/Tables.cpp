#include "Tables.h"

#include <unistd.h>

namespace sim {

namespace {

Type Text(int width) {
  Type t;
  t.width = width;
  return t;
}

Type Number() {
  Type t;
  t.number = true;
  return t;
}

Value Str(const std::string& s) { return Value::Text(s); }
Value Num(double n) { return Value::Num(n); }

void AddColumns(Table* t, std::initializer_list<std::pair<const char*, Type>> cols) {
  for (const auto& c : cols) {
    t->columns.push_back(c.first);
    t->types.push_back(c.second);
  }
}

std::string HostName() {
  char buf[256] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

// Oracle reaches its views also under SYS. and through the V_$ base names.
std::string CanonicalName(std::string name) {
  for (const char* prefix : {"SYS.", "PUBLIC."}) {
    std::string p = prefix;
    if (name.compare(0, p.size(), p) == 0) name = name.substr(p.size());
  }
  if (name.compare(0, 3, "V_$") == 0) name = "V$" + name.substr(3);
  return name;
}

}  // namespace

bool BuildTable(const std::string& rawName, const State& db, Table* t) {
  std::string name = CanonicalName(rawName);
  *t = Table();
  if (name == "DUAL") {
    AddColumns(t, {{"DUMMY", Text(1)}});
    t->rows.push_back({Str("X")});
  } else if (name == "V$DATABASE") {
    AddColumns(t, {{"DBID", Number()},
                   {"NAME", Text(9)},
                   {"LOG_MODE", Text(12)},
                   {"OPEN_MODE", Text(20)},
                   {"DATABASE_ROLE", Text(16)},
                   {"DB_UNIQUE_NAME", Text(30)}});
    t->rows.push_back({Num(static_cast<double>(db.dbid)), Str(db.dbName), Str(db.logMode), Str(db.openMode),
                       Str(db.databaseRole), Str(db.dbName)});
  } else if (name == "V$INSTANCE") {
    AddColumns(t, {{"INSTANCE_NUMBER", Number()},
                   {"INSTANCE_NAME", Text(16)},
                   {"HOST_NAME", Text(64)},
                   {"VERSION", Text(17)},
                   {"STATUS", Text(12)},
                   {"DATABASE_STATUS", Text(17)}});
    t->rows.push_back({Num(1), Str(db.sid), Str(HostName()), Str("19.0.0.0.0"), Str(db.openState), Str("ACTIVE")});
  } else if (name == "V$ARCHIVE_DEST") {
    // Oracle always lists 31 destinations; those not configured are INACTIVE and empty.
    AddColumns(t, {{"DEST_ID", Number()},
                   {"DEST_NAME", Text(256)},
                   {"STATUS", Text(9)},
                   {"TARGET", Text(7)},
                   {"DESTINATION", Text(256)},
                   {"ERROR", Text(256)}});
    for (size_t i = 0; i < 31; ++i) {
      std::string destName = "LOG_ARCHIVE_DEST_" + std::to_string(i + 1);
      if (i < db.archiveDests.size()) {
        const ArchiveDest& d = db.archiveDests[i];
        t->rows.push_back({Num(static_cast<double>(i + 1)), Str(destName), Str(d.status), Str(d.target),
                           Str(d.destination), Str(d.error)});
      } else {
        t->rows.push_back({Num(static_cast<double>(i + 1)), Str(destName), Str("INACTIVE"), Str("PRIMARY"),
                           Value::Null(), Value::Null()});
      }
    }
  } else if (name == "V$RECOVERY_FILE_DEST") {
    AddColumns(t, {{"NAME", Text(513)},
                   {"SPACE_LIMIT", Number()},
                   {"SPACE_USED", Number()},
                   {"SPACE_RECLAIMABLE", Number()},
                   {"NUMBER_OF_FILES", Number()},
                   {"CON_ID", Number()}});
    long long files = 0;
    for (const auto& u : db.areaUsage) files += u.files;
    t->rows.push_back({db.hasRecoveryDest ? Str(db.recoveryDest) : Value::Null(),
                       Num(static_cast<double>(db.recoveryLimit)), Num(static_cast<double>(db.recoveryUsed)), Num(0),
                       Num(static_cast<double>(files)), Num(0)});
  } else if (name == "V$RECOVERY_AREA_USAGE" || name == "V$FLASH_RECOVERY_AREA_USAGE") {
    AddColumns(t, {{"FILE_TYPE", Text(23)},
                   {"PERCENT_SPACE_USED", Number()},
                   {"PERCENT_SPACE_RECLAIMABLE", Number()},
                   {"NUMBER_OF_FILES", Number()},
                   {"CON_ID", Number()}});
    for (const auto& u : db.areaUsage)
      t->rows.push_back({Str(u.fileType), Num(u.percentUsed), Num(u.percentReclaimable),
                         Num(static_cast<double>(u.files)), Num(0)});
  } else if (name == "V$ARCHIVED_LOG") {
    AddColumns(t, {{"RECID", Number()},
                   {"STAMP", Number()},
                   {"NAME", Text(513)},
                   {"DEST_ID", Number()},
                   {"THREAD#", Number()},
                   {"SEQUENCE#", Number()},
                   {"ARCHIVED", Text(3)},
                   {"DELETED", Text(3)},
                   {"STATUS", Text(1)},
                   {"BACKUP_COUNT", Number()}});
    double recid = 0;
    for (const auto& l : db.archivedLogs) {
      ++recid;
      t->rows.push_back({Num(recid), Num(1100000000 + recid), Str(l.name), Num(1), Num(1), Num(100 + recid), Str("YES"),
                         Str(l.status == "D" ? "YES" : "NO"), Str(l.status),
                         Num(static_cast<double>(l.backupCount))});
    }
  } else if (name == "V$ASM_DISKGROUP") {
    AddColumns(t, {{"GROUP_NUMBER", Number()},
                   {"NAME", Text(30)},
                   {"STATE", Text(11)},
                   {"TYPE", Text(6)},
                   {"TOTAL_MB", Number()},
                   {"FREE_MB", Number()}});
    double n = 0;
    for (const auto& g : db.diskGroups)
      t->rows.push_back({Num(++n), Str(g.name), Str(g.state), Str("EXTERN"), Num(static_cast<double>(g.totalMb)),
                         Num(static_cast<double>(g.freeMb))});
  } else {
    return false;
  }
  return true;
}

bool DbCatalog::Open(const std::string& name, size_t pos, Table* table, SqlError* error) {
  const State& db = *m_session.db;
  std::string canonical = CanonicalName(name);
  std::vector<std::string> injected = db.ErrorsFor(Lower(canonical));
  if (!injected.empty()) {
    error->lines = injected;
    error->pos = pos;
    return false;
  }
  bool fixedView = canonical.compare(0, 2, "V$") == 0;
  bool known = BuildTable(canonical, db, table);
  auto fail = [&](const char* line) {
    error->lines = {line};
    error->pos = pos;
    return false;
  };
  if (fixedView) {
    const User* account = db.FindUser(m_session.user);
    bool catalogRole = account && account->Has("select_catalog_role");
    if (!known || (!m_session.Privileged() && !catalogRole)) return fail("ORA-00942: table or view does not exist");
    return true;
  }
  // A privileged session on a mounted database still reads DUAL: Oracle serves it from
  // X$DUAL then.
  if (canonical == "DUAL" && known && m_session.Privileged() && db.openState == "MOUNTED") return true;
  if (db.openState != "OPEN")
    return fail("ORA-01219: database or pluggable database not open: queries allowed on fixed tables or views only");
  if (!known) return fail("ORA-00942: table or view does not exist");
  return true;
}

}  // namespace sim

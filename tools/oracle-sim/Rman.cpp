// The RMAN personality: banner, "connect target", the echo of each command after
// "RMAN> ", a few commands answered from the database's state (crosscheck, list, backup,
// delete of archived logs, backup database, configure, show all, sql), RMAN's error
// stacks, and "Recovery Manager complete.".
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "SimIo.h"
#include "Tools.h"

namespace sim {

namespace {

const char kStackHeader[] =
    "RMAN-00571: ===========================================================\n"
    "RMAN-00569: =============== ERROR MESSAGE STACK FOLLOWS ===============\n"
    "RMAN-00571: ===========================================================\n";

const char kCommands[] =
    "allocate, alter, backup, @, catalog, change, configure, connect, convert, create, crosscheck, delete, "
    "duplicate, exit, flashback, grant, host, list, mount, open, print, quit, recover, register, release, "
    "replace, report, reset, restore, resync, revoke, run, send, set, show, shutdown, spool, sql, startup, "
    "switch, transport, unregister, upgrade, validate";

struct RTok {
  enum Kind { kWord, kQuoted, kInteger, kSym, kEnd } kind = kEnd;
  std::string text;  // words in lower case; quoted strings without quotes
  int line = 1;
  int column = 1;
};

const char* KindName(const RTok& t) {
  switch (t.kind) {
    case RTok::kWord: return "identifier";
    case RTok::kQuoted: return "single-quoted-string";
    case RTok::kInteger: return "integer";
    case RTok::kEnd: return "end-of-file";
    case RTok::kSym: break;
  }
  return nullptr;
}

std::vector<RTok> Lex(const std::string& text) {
  std::vector<RTok> out;
  int line = 1, col = 1;
  size_t i = 0;
  auto advance = [&](size_t n) {
    for (size_t k = 0; k < n && i < text.size(); ++k, ++i) {
      if (text[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
  };
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      advance(1);
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') advance(1);
      continue;
    }
    RTok t;
    t.line = line;
    t.column = col;
    if (c == '\'' || c == '"') {
      size_t close = text.find(c, i + 1);
      if (close == std::string::npos) close = text.size();
      t.kind = RTok::kQuoted;
      t.text = text.substr(i + 1, close - i - 1);
      advance(close - i + 1);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t b = i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) advance(1);
      t.kind = RTok::kInteger;
      t.text = text.substr(b, i - b);
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t b = i;
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' ||
                                 text[i] == '$' || text[i] == '#'))
        advance(1);
      t.kind = RTok::kWord;
      t.text = Lower(text.substr(b, i - b));
    } else {
      t.kind = RTok::kSym;
      t.text = std::string(1, c);
      advance(1);
    }
    out.push_back(t);
  }
  RTok end;
  end.line = line;
  end.column = col;
  out.push_back(end);
  return out;
}

struct Channel {
  std::string name;
  std::string device = "DISK";
  std::string format;
};

class Rman {
 public:
  explicit Rman(Environment* env) : m_env(env) {}
  int Run(const std::vector<std::string>& args);

 private:
  // One command's tokens, consumed front to back.
  struct Cursor {
    const std::vector<RTok>* toks;
    size_t i = 0;
    const RTok& cur() const { return (*toks)[i]; }
    bool Is(const char* word) const { return cur().kind == RTok::kWord && cur().text == word; }
    bool IsSym(const char* s) const { return cur().kind == RTok::kSym && cur().text == s; }
    bool Accept(const char* word) {
      if (!Is(word)) return false;
      ++i;
      return true;
    }
  };

  std::string Now() const {
    const char* lang = std::getenv("NLS_LANG");
    const char* fmt = std::getenv("NLS_DATE_FORMAT");
    // RMAN honours NLS_DATE_FORMAT only when NLS_LANG is set as well.
    return FormatOracleDate(lang && *lang && fmt ? fmt : "", std::time(nullptr));
  }
  void Stack(const std::vector<std::string>& lines) {
    m_out.Put(kStackHeader);
    for (const auto& l : lines) m_out.Put(l + "\n");
    m_failed = true;
  }
  bool SyntaxError(const Cursor& c, const std::string& expecting) {
    const RTok& t = c.cur();
    std::string found = t.kind == RTok::kSym ? t.text : KindName(t);
    std::vector<std::string> lines = {"RMAN-00558: error encountered while parsing input commands",
                                      "RMAN-01009: syntax error: found \"" + found + "\": expecting one of: \"" +
                                          expecting + "\""};
    if (t.kind == RTok::kWord) lines.push_back("RMAN-01008: the bad identifier was: " + t.text);
    lines.push_back("RMAN-01007: at line " + std::to_string(t.line) + " column " + std::to_string(t.column) +
                    " file: standard input");
    Stack(lines);
    return false;
  }
  bool Failure(const std::string& command, const std::vector<std::string>& lines) {
    std::vector<std::string> all = {"RMAN-03002: failure of " + command + " command at " + Now()};
    all.insert(all.end(), lines.begin(), lines.end());
    Stack(all);
    return false;
  }
  // Checks that a command can reach the target; prints the failure otherwise.
  bool TargetReady(const std::string& command) {
    if (!m_target.connected) return Failure(command, {"RMAN-06171: not connected to target database"});
    std::vector<std::string> injected = m_target.db->ErrorsFor("rman:" + command);
    if (!injected.empty()) return Failure(command, injected);
    if (m_target.idle)
      return Failure(command, {"RMAN-06403: could not obtain a fully authorized session",
                               "ORA-01034: ORACLE not available", "ORA-27101: shared memory realm does not exist",
                               "Linux-x86_64 Error: 2: No such file or directory"});
    if (!m_usedControlFile) {
      m_out.Put("using target database control file instead of recovery catalog\n");
      m_usedControlFile = true;
    }
    return true;
  }
  Channel& DefaultChannel() {
    if (!m_channels.empty()) return m_channels.front();
    if (m_autoChannel.name.empty()) {
      m_autoChannel.name = "ORA_DISK_1";
      m_out.Put("allocated channel: ORA_DISK_1\nchannel ORA_DISK_1: SID=" + std::to_string(m_nextSid++) +
                " device type=DISK\n");
    } else {
      m_out.Put("using channel ORA_DISK_1\n");
    }
    return m_autoChannel;
  }
  bool Expect(Cursor& c, const char* word, const std::string& expecting) {
    if (c.Accept(word)) return true;
    return SyntaxError(c, expecting);
  }
  bool End(Cursor& c, const std::string& expecting) {
    if (c.cur().kind == RTok::kEnd || c.IsSym(";")) return true;
    return SyntaxError(c, expecting);
  }

  bool Execute(Cursor& c, bool inRun);
  bool DoConnect(Cursor& c);
  bool DoRun(Cursor& c);
  bool DoBackup(Cursor& c);
  bool DoList(Cursor& c);
  bool DoCrosscheck(Cursor& c);
  bool DoDelete(Cursor& c);
  bool DoConfigure(Cursor& c, const std::string& text);
  std::string PieceName(const Channel& ch, int set);
  std::string Stamp(size_t i) const { return std::to_string(1100000001 + i); }
  int Finish(int code);

  Environment* m_env;
  Input m_in;
  Output m_out;
  Session m_target;
  bool m_catalog = false;
  bool m_failed = false;
  bool m_usedControlFile = false;
  std::vector<Channel> m_channels;  // allocated in the current run block
  Channel m_autoChannel;
  int m_nextSid = 35;
  int m_nextSet = 1;
  std::vector<std::string> m_deleted;  // archived logs deleted in this session
};

bool Rman::DoConnect(Cursor& c) {
  bool catalog = false;
  if (c.Accept("catalog")) {
    catalog = true;
  } else if (!c.Accept("target")) {
    return SyntaxError(c, "auxiliary, catalog, target");
  }
  std::string logonText = "/";
  if (c.cur().kind == RTok::kQuoted) {
    logonText = c.cur().text;
    ++c.i;
  } else if (c.cur().kind != RTok::kEnd && !c.IsSym(";")) {
    // An unquoted logon: take the raw text up to the end of the command.
    std::string raw;
    while (c.cur().kind != RTok::kEnd && !c.IsSym(";")) {
      raw += c.cur().text;
      ++c.i;
    }
    logonText = raw;
  }
  if (!End(c, ";")) return false;
  Logon logon;
  if (!ParseLogon(logonText, &logon)) {
    Stack({"ORA-01017: invalid username/password; logon denied"});
    return false;
  }
  if (catalog) {
    if (!logon.privilege.empty()) {
      Stack({"RMAN-04004: error from recovery catalog database: ORA-01031: insufficient privileges"});
      return false;
    }
    ConnectOutcome r = Connect(m_env, logon, "");
    if (!r.ok) {
      std::vector<std::string> lines = r.error;
      lines[0] = "RMAN-04004: error from recovery catalog database: " + lines[0];
      Stack(lines);
      return false;
    }
    m_catalog = true;
    m_out.Put("connected to recovery catalog database\n");
    return true;
  }
  if (m_target.connected) {
    Stack({"RMAN-06167: already connected"});
    return false;
  }
  if (!logon.privilege.empty() && logon.privilege != "SYSDBA" && logon.privilege != "SYSBACKUP") {
    Stack({"ORA-01031: insufficient privileges"});
    return false;
  }
  ConnectOutcome r = Connect(m_env, logon, "SYSDBA");
  if (!r.ok) {
    Stack(r.error);
    return false;
  }
  for (const auto& w : r.warning) m_out.Put(w + "\n");
  m_target = r.session;
  const State& db = *m_target.db;
  if (m_target.idle) {
    m_out.Put("connected to target database (not started)\n");
  } else if (db.openState == "MOUNTED") {
    m_out.Put("connected to target database: " + db.dbName + " (DBID=" + std::to_string(db.dbid) + ", not open)\n");
  } else {
    m_out.Put("connected to target database: " + db.dbName + " (DBID=" + std::to_string(db.dbid) + ")\n");
  }
  return true;
}

std::string Rman::PieceName(const Channel& ch, int set) {
  const State& db = *m_target.db;
  char unique[32];
  snprintf(unique, sizeof unique, "%02x%06x", set & 0xff, static_cast<unsigned>(std::time(nullptr)) & 0xffffff);
  std::string fmt = ch.format;
  if (fmt.empty()) {
    if (db.hasRecoveryDest && !db.recoveryDest.empty()) {
      std::string day = FormatOracleDate("YYYY_MM_DD", std::time(nullptr));
      return db.recoveryDest + "/" + db.dbName + "/backupset/" + day + "/o1_mf_annnn_TAG" +
             FormatOracleDate("YYYYMMDD", std::time(nullptr)) + "_" + unique + "_.bkp";
    }
    fmt = m_env->home() + "/dbs/%U";
  }
  std::string out;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 >= fmt.size()) {
      out += fmt[i];
      continue;
    }
    char k = fmt[++i];
    if (k == 'U') out += std::string(unique) + "_" + std::to_string(set) + "_1";
    else if (k == 'u') out += unique;
    else if (k == 'd') out += db.dbName;
    else if (k == 's') out += std::to_string(set);
    else if (k == 'p' || k == 'c') out += "1";
    else if (k == 't') out += Stamp(static_cast<size_t>(set));
    else if (k == 'T') out += FormatOracleDate("YYYYMMDD", std::time(nullptr));
    else if (k == 'I') out += std::to_string(db.dbid);
    else out += std::string("%") + k;
  }
  return out;
}

bool Rman::DoBackup(Cursor& c) {
  // backup [as [compressed] backupset] (archivelog all | database [plus archivelog])
  //        [not backed up] [delete [all] input] [format '...'] [tag x]
  if (c.Accept("as")) {
    c.Accept("compressed");
    if (!Expect(c, "backupset", "backupset, compressed, copy")) return false;
  }
  bool logs = false, database = false, deleteInput = false, notBackedUp = false;
  std::string format, tag;
  if (c.Accept("archivelog")) {
    if (!Expect(c, "all", "all, from, high, like, low, scn, sequence, time, until")) return false;
    logs = true;
  } else if (c.Accept("database")) {
    database = true;
    if (c.Accept("plus")) {
      if (!Expect(c, "archivelog", "archivelog")) return false;
      logs = true;
    }
  } else {
    return SyntaxError(c, "archivelog, as, database");
  }
  for (;;) {
    if (c.Accept("delete")) {
      c.Accept("all");
      if (!Expect(c, "input", "all, input")) return false;
      deleteInput = true;
    } else if (c.Accept("not")) {
      if (!Expect(c, "backed", "backed") || !Expect(c, "up", "up")) return false;
      notBackedUp = true;
    } else if (c.Accept("format")) {
      if (c.cur().kind != RTok::kQuoted) return SyntaxError(c, "single-quoted-string");
      format = c.cur().text;
      ++c.i;
    } else if (c.Accept("tag")) {
      if (c.cur().kind != RTok::kQuoted && c.cur().kind != RTok::kWord) return SyntaxError(c, "identifier, single-quoted-string");
      tag = Upper(c.cur().text);
      ++c.i;
    } else {
      break;
    }
  }
  if (!End(c, "delete, format, not, tag, ;")) return false;
  if (!TargetReady("backup")) return false;
  State& db = const_cast<State&>(*m_target.db);
  std::string start = Now();
  if (tag.empty()) tag = "TAG" + FormatOracleDate("YYYYMMDD", std::time(nullptr)) + "T" +
                         FormatOracleDate("HH24MISS", std::time(nullptr));
  m_out.Put("Starting backup at " + start + "\n");
  Channel& ch = DefaultChannel();
  if (database) {
    if (db.logMode == "NOARCHIVELOG" && db.openState == "OPEN") {
      Stack({"RMAN-03009: failure of backup command on " + ch.name + " channel at " + Now(),
             "ORA-19602: cannot backup or copy active file in NOARCHIVELOG mode"});
      return false;
    }
    int set = m_nextSet++;
    m_out.Put("channel " + ch.name + ": starting full datafile backup set\n");
    m_out.Put("channel " + ch.name + ": specifying datafile(s) in backup set\n");
    const char* files[] = {"system01.dbf", "sysaux01.dbf", "undotbs01.dbf", "users01.dbf"};
    for (int f = 0; f < 4; ++f) {
      char num[8];
      snprintf(num, sizeof num, "%05d", f + 1);
      m_out.Put(std::string("input datafile file number=") + num + " name=/u01/app/oracle/oradata/" + db.dbName + "/" +
                files[f] + "\n");
    }
    Channel named = ch;
    if (!format.empty()) named.format = format;
    m_out.Put("channel " + ch.name + ": starting piece 1 at " + Now() + "\n");
    m_out.Put("channel " + ch.name + ": finished piece 1 at " + Now() + "\n");
    m_out.Put("piece handle=" + PieceName(named, set) + " tag=" + tag + " comment=NONE\n");
    m_out.Put("channel " + ch.name + ": backup set complete, elapsed time: 00:00:01\n");
  }
  if (logs) {
    std::vector<size_t> chosen;
    for (size_t i = 0; i < db.archivedLogs.size(); ++i) {
      const ArchivedLog& l = db.archivedLogs[i];
      if (l.status != "A") continue;
      if (notBackedUp && l.backupCount > 0) continue;
      chosen.push_back(i);
    }
    if (db.openState == "OPEN") m_out.Put("current log archived\n");
    if (chosen.empty()) {
      m_out.Put("specification does not match any archived log in the repository\n");
      m_out.Put("backup cancelled because there are no files to backup\n");
    } else {
      int set = m_nextSet++;
      m_out.Put("channel " + ch.name + ": starting archived log backup set\n");
      m_out.Put("channel " + ch.name + ": specifying archived log(s) in backup set\n");
      for (size_t i : chosen)
        m_out.Put("input archived log thread=1 sequence=" + std::to_string(101 + i) + " RECID=" + std::to_string(i + 1) +
                  " STAMP=" + Stamp(i) + "\n");
      Channel named = ch;
      if (!format.empty()) named.format = format;
      m_out.Put("channel " + ch.name + ": starting piece 1 at " + Now() + "\n");
      m_out.Put("channel " + ch.name + ": finished piece 1 at " + Now() + "\n");
      m_out.Put("piece handle=" + PieceName(named, set) + " tag=" + tag + " comment=NONE\n");
      m_out.Put("channel " + ch.name + ": backup set complete, elapsed time: 00:00:01\n");
      for (size_t i : chosen) db.archivedLogs[i].backupCount++;
      if (deleteInput) {
        m_out.Put("channel " + ch.name + ": deleting archived log(s)\n");
        for (size_t i : chosen) {
          m_out.Put("archived log file name=" + db.archivedLogs[i].name + " RECID=" + std::to_string(i + 1) +
                    " STAMP=" + Stamp(i) + "\n");
          db.archivedLogs[i].status = "D";
        }
      }
    }
  }
  m_out.Put("Finished backup at " + Now() + "\n");
  return true;
}

bool Rman::DoList(Cursor& c) {
  if (c.Accept("archivelog")) {
    if (!Expect(c, "all", "all, from, high, like, low, scn, sequence, time, until") || !End(c, ";")) return false;
    if (!TargetReady("list")) return false;
    const State& db = *m_target.db;
    std::vector<size_t> shown;
    for (size_t i = 0; i < db.archivedLogs.size(); ++i)
      if (db.archivedLogs[i].status != "D") shown.push_back(i);
    if (shown.empty()) {
      m_out.Put("specification does not match any archived log in the repository\n");
      return true;
    }
    m_out.Put("List of Archived Log Copies for database with db_unique_name " + db.dbName +
              "\n=====================================================================\n\n"
              "Key     Thrd Seq     S Low Time\n------- ---- ------- - ---------\n");
    for (size_t i : shown) {
      char row[128];
      snprintf(row, sizeof row, "%-7zu 1    %-7zu %s %s\n", i + 1, 101 + i, db.archivedLogs[i].status.c_str(),
               FormatOracleDate("DD-MON-YY", std::time(nullptr)).c_str());
      m_out.Put(row);
      m_out.Put("        Name: " + db.archivedLogs[i].name + "\n\n");
    }
    return true;
  }
  if (c.Accept("backup")) {
    bool ofLogs = false;
    if (c.Accept("of")) {
      if (!Expect(c, "archivelog", "archivelog, controlfile, database, datafile, spfile") ||
          !Expect(c, "all", "all, from, high, like, low, scn, sequence, time, until"))
        return false;
      ofLogs = true;
    }
    c.Accept("summary");
    if (!End(c, "of, summary, ;")) return false;
    (void)ofLogs;
    if (!TargetReady("list")) return false;
    const State& db = *m_target.db;
    std::vector<size_t> backed;
    for (size_t i = 0; i < db.archivedLogs.size(); ++i)
      if (db.archivedLogs[i].backupCount > 0) backed.push_back(i);
    if (backed.empty()) {
      m_out.Put("specification does not match any backup in the repository\n");
      return true;
    }
    m_out.Put("\nList of Backup Sets\n===================\n\n\n"
              "BS Key  Size       Device Type Elapsed Time Completion Time\n"
              "------- ---------- ----------- ------------ ---------------\n");
    m_out.Put("1       199.00K    DISK        00:00:01     " + FormatOracleDate("DD-MON-YY", std::time(nullptr)) + "\n");
    m_out.Put("\n  List of Archived Logs in backup set 1\n  Thrd Seq     Low SCN    Low Time  Next SCN   Next Time\n"
              "  ---- ------- ---------- --------- ---------- ---------\n");
    for (size_t i : backed) {
      char row[160];
      std::string day = FormatOracleDate("DD-MON-YY", std::time(nullptr));
      snprintf(row, sizeof row, "  1    %-7zu %-10zu %s %-10zu %s\n", 101 + i, 1454000 + 10 * i, day.c_str(),
               1454010 + 10 * i, day.c_str());
      m_out.Put(row);
    }
    return true;
  }
  return SyntaxError(c, "archivelog, backup, backupset, copy, expired, failure, incarnation, restore, script");
}

bool Rman::DoCrosscheck(Cursor& c) {
  if (!Expect(c, "archivelog", "archivelog, backup, backuppiece, backupset, controlfilecopy, copy, datafilecopy") ||
      !Expect(c, "all", "all, from, high, like, low, scn, sequence, time, until") || !End(c, ";"))
    return false;
  if (!TargetReady("crosscheck")) return false;
  const State& db = *m_target.db;
  DefaultChannel();
  size_t n = 0;
  for (size_t i = 0; i < db.archivedLogs.size(); ++i) {
    const ArchivedLog& l = db.archivedLogs[i];
    if (l.status == "D") continue;
    ++n;
    m_out.Put(l.status == "A" ? "validation succeeded for archived log\n" : "validation failed for archived log\n");
    m_out.Put("archived log file name=" + l.name + " RECID=" + std::to_string(i + 1) + " STAMP=" + Stamp(i) + "\n");
  }
  if (n == 0) {
    m_out.Put("specification does not match any archived log in the repository\n");
  } else {
    m_out.Put("Crosschecked " + std::to_string(n) + (n == 1 ? " objects\n" : " objects\n"));
  }
  return true;
}

bool Rman::DoDelete(Cursor& c) {
  bool noprompt = c.Accept("noprompt");
  c.Accept("force");
  if (!Expect(c, "archivelog", "archivelog, backup, backuppiece, backupset, copy, expired, noprompt, obsolete") ||
      !Expect(c, "all", "all, from, high, like, low, scn, sequence, time, until") || !End(c, ";"))
    return false;
  if (!TargetReady("delete")) return false;
  State& db = const_cast<State&>(*m_target.db);
  Channel& ch = DefaultChannel();
  (void)ch;
  std::vector<size_t> chosen;
  for (size_t i = 0; i < db.archivedLogs.size(); ++i)
    if (db.archivedLogs[i].status != "D") chosen.push_back(i);
  if (chosen.empty()) {
    m_out.Put("specification does not match any archived log in the repository\n");
    return true;
  }
  m_out.Put("List of Archived Log Copies for database with db_unique_name " + db.dbName +
            "\n=====================================================================\n\n"
            "Key     Thrd Seq     S Low Time\n------- ---- ------- - ---------\n");
  for (size_t i : chosen) {
    char row[128];
    snprintf(row, sizeof row, "%-7zu 1    %-7zu %s %s\n", i + 1, 101 + i, db.archivedLogs[i].status.c_str(),
             FormatOracleDate("DD-MON-YY", std::time(nullptr)).c_str());
    m_out.Put(row);
    m_out.Put("        Name: " + db.archivedLogs[i].name + "\n\n");
  }
  if (!noprompt) {
    m_out.Put("\nDo you really want to delete the above objects (enter YES or NO)? ");
    std::string answer;
    if (!m_in.GetLine(&answer, &m_out) || Upper(Trim(answer)) != "YES") {
      m_out.Put("\n");
      return true;
    }
  }
  for (size_t i : chosen) {
    m_out.Put("deleted archived log\narchived log file name=" + db.archivedLogs[i].name + " RECID=" +
              std::to_string(i + 1) + " STAMP=" + Stamp(i) + "\n");
    db.archivedLogs[i].status = "D";
  }
  m_out.Put("Deleted " + std::to_string(chosen.size()) + " objects\n");
  return true;
}

bool Rman::DoConfigure(Cursor& c, const std::string& text) {
  while (c.cur().kind != RTok::kEnd && !c.IsSym(";")) ++c.i;
  if (!TargetReady("configure")) return false;
  std::string setting = Trim(text);
  while (!setting.empty() && setting.back() == ';') setting.pop_back();
  m_out.Put("new RMAN configuration parameters:\n" + Upper(setting.substr(0, 9)) + setting.substr(9) +
            ";\nnew RMAN configuration parameters are successfully stored\n");
  return true;
}

bool Rman::DoRun(Cursor& c) {
  if (!c.IsSym("{")) return SyntaxError(c, "{");
  ++c.i;
  m_channels.clear();
  bool ok = true;
  while (ok && !c.IsSym("}")) {
    if (c.cur().kind == RTok::kEnd) return SyntaxError(c, "}");
    if (c.IsSym(";")) {
      ++c.i;
      continue;
    }
    ok = Execute(c, true);
    if (ok && c.IsSym(";")) ++c.i;
  }
  for (const auto& ch : m_channels) m_out.Put("released channel: " + ch.name + "\n");
  m_channels.clear();
  return ok;
}

bool Rman::Execute(Cursor& c, bool inRun) {
  const RTok& first = c.cur();
  if (first.kind != RTok::kWord) return SyntaxError(c, kCommands);
  std::string cmd = first.text;
  ++c.i;
  if (cmd == "connect" && !inRun) return DoConnect(c);
  if (cmd == "run" && !inRun) return DoRun(c);
  if (cmd == "backup") return DoBackup(c);
  if (cmd == "list") return DoList(c);
  if (cmd == "crosscheck") return DoCrosscheck(c);
  if (cmd == "delete") return DoDelete(c);
  if (cmd == "allocate" && inRun) {
    if (!Expect(c, "channel", "channel")) return false;
    if (c.cur().kind != RTok::kWord) return SyntaxError(c, "identifier");
    Channel ch;
    ch.name = Upper(c.cur().text);
    ++c.i;
    c.Accept("device");
    if (!Expect(c, "type", "device, type")) return false;
    if (c.cur().kind != RTok::kWord) return SyntaxError(c, "disk, sbt");
    ch.device = Upper(c.cur().text) == "SBT" || Upper(c.cur().text) == "SBT_TAPE" ? "SBT_TAPE" : Upper(c.cur().text);
    ++c.i;
    while (c.cur().kind != RTok::kEnd && !c.IsSym(";") && !c.IsSym("}")) {
      if (c.Accept("format") && c.cur().kind == RTok::kQuoted) ch.format = c.cur().text;
      ++c.i;
    }
    if (!TargetReady("allocate")) return false;
    m_out.Put("allocated channel: " + ch.name + "\nchannel " + ch.name + ": SID=" + std::to_string(m_nextSid++) +
              " device type=" + ch.device + "\n");
    m_channels.push_back(ch);
    return true;
  }
  if (cmd == "release" && inRun) {
    if (!Expect(c, "channel", "channel")) return false;
    std::string name = c.cur().kind == RTok::kWord ? Upper(c.cur().text) : "";
    if (!name.empty()) ++c.i;
    for (size_t i = 0; i < m_channels.size(); ++i) {
      if (m_channels[i].name == name) {
        m_out.Put("released channel: " + name + "\n");
        m_channels.erase(m_channels.begin() + static_cast<long>(i));
        return true;
      }
    }
    return Failure("release", {"RMAN-06012: channel: " + name + " not allocated"});
  }
  if (cmd == "sql") {
    if (c.cur().kind != RTok::kQuoted) return SyntaxError(c, "single-quoted-string");
    std::string stmt = c.cur().text;
    ++c.i;
    if (!TargetReady("sql")) return false;
    m_out.Put("sql statement: " + stmt + "\n");
    return true;
  }
  if (cmd == "show") {
    if (!Expect(c, "all", "all, archivelog, auxname, backup, channel, controlfile, datafile, default, device, "
                          "encryption, exclude, maxsetsize, retention, snapshot") ||
        !End(c, ";"))
      return false;
    if (!TargetReady("show")) return false;
    m_out.Put("RMAN configuration parameters for database with db_unique_name " + m_target.db->dbName + " are:\n"
              "CONFIGURE RETENTION POLICY TO REDUNDANCY 1; # default\n"
              "CONFIGURE BACKUP OPTIMIZATION OFF; # default\n"
              "CONFIGURE DEFAULT DEVICE TYPE TO DISK; # default\n"
              "CONFIGURE CONTROLFILE AUTOBACKUP ON; # default\n"
              "CONFIGURE DEVICE TYPE DISK PARALLELISM 1 BACKUP TYPE TO BACKUPSET; # default\n"
              "CONFIGURE ARCHIVELOG DELETION POLICY TO NONE; # default\n");
    return true;
  }
  if (cmd == "configure" && !inRun) {
    size_t start = c.i - 1;
    std::string text;
    for (size_t k = start; k < c.toks->size() && (*c.toks)[k].kind != RTok::kEnd; ++k) {
      const RTok& t = (*c.toks)[k];
      if (t.kind == RTok::kSym && t.text == ";") break;
      if (!text.empty()) text += " ";
      text += t.kind == RTok::kQuoted ? "'" + t.text + "'" : t.text;
    }
    return DoConfigure(c, text);
  }
  --c.i;
  return SyntaxError(c, kCommands);
}

int Rman::Finish(int code) {
  m_out.Put("Recovery Manager complete.\n");
  const State* st = m_env->local();
  if (st && st->exitCode >= 0) code = st->exitCode;
  m_out.Flush();
  return code;
}

// Whether `text` holds a whole command: a ';' outside quotes at brace depth 0, a closed
// run block, or a bare EXIT/QUIT.
bool CommandComplete(const std::string& text) {
  std::string t = Lower(Trim(text));
  if (t == "exit" || t == "quit") return true;
  int depth = 0;
  char quote = 0;
  bool sawBrace = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (c == '{') {
      ++depth;
      sawBrace = true;
    } else if (c == '}') {
      --depth;
      if (depth == 0 && sawBrace) return true;
    } else if (c == ';' && depth == 0) {
      return true;
    }
  }
  return false;
}

int Rman::Run(const std::vector<std::string>& args) {
  const State* st = m_env->local();
  std::string error;
  if (!m_in.Open(st ? st->recordInput : "", st ? st->nulEndsInput : false, &error)) {
    fprintf(stderr, "oracle-sim: %s\n", error.c_str());
    return 97;
  }
  m_out.Put("\nRecovery Manager: Release 19.0.0.0.0 - Production on " + BannerDate(std::time(nullptr)) +
            "\nVersion 19.3.0.0.0\n\nCopyright (c) 1982, 2019, Oracle and/or its affiliates.  All rights reserved.\n\n");
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = Lower(args[i]);
    if ((a == "target" || a == "catalog") && i + 1 < args.size()) {
      std::string cmd = "connect " + a + " '" + args[++i] + "';";
      std::vector<RTok> toks = Lex(cmd);
      Cursor c{&toks};
      ++c.i;
      DoConnect(c);
    } else if (a == "nocatalog") {
      continue;
    } else {
      m_out.Put(kStackHeader);
      m_out.Put("RMAN-00552: syntax error in command line arguments\n"
                "RMAN-01009: syntax error: found \"identifier\": expecting one of: \"append, auxiliary, catalog, "
                "checksyntax, cmdfile, log, msglog, nocatalog, pipe, script, send, target, timeout, using, @, ;\"\n"
                "RMAN-01008: the bad identifier was: " + args[i] + "\n"
                "RMAN-01007: at line 1 column 1 file: command line arguments\n");
      m_out.Flush();
      return 1;
    }
  }
  if (st && st->hang) {
    m_in.Drain(&m_out);
    HangForever(&m_out);
  }
  std::string line;
  std::string command;
  std::vector<std::string> lines;
  for (;;) {
    bool got = m_in.GetLine(&line, &m_out);
    if (!got) {
      m_out.Put("RMAN> \n\n");
      return Finish(m_failed ? 1 : 0);
    }
    if (lines.empty() && (Trim(line).empty() || Trim(line)[0] == '#')) continue;
    lines.push_back(line);
    command += (command.empty() ? "" : "\n") + line;
    if (!CommandComplete(command)) continue;

    std::vector<RTok> toks = Lex(command);
    bool isConnect = toks.size() > 1 && toks[0].kind == RTok::kWord && toks[0].text == "connect";
    if (isConnect) {
      // RMAN never shows a logon: the echo stops at the connect target.
      std::string head = Trim(lines[0]);
      size_t cut = 0;
      for (int words = 0; cut < head.size() && words < 2; ++words) {
        while (cut < head.size() && std::isspace(static_cast<unsigned char>(head[cut]))) ++cut;
        while (cut < head.size() && !std::isspace(static_cast<unsigned char>(head[cut])) && head[cut] != ';' &&
               head[cut] != '\'' && head[cut] != '"')
          ++cut;
      }
      m_out.Put("RMAN> " + head.substr(0, cut) + " *\n");
    } else {
      for (size_t k = 0; k < lines.size(); ++k)
        m_out.Put((k == 0 ? std::string("RMAN> ") : std::to_string(k + 1) + "> ") + lines[k] + "\n");
    }
    lines.clear();
    std::string text = command;
    command.clear();
    m_out.Put("\n");
    if (toks[0].kind == RTok::kWord && (toks[0].text == "exit" || toks[0].text == "quit")) {
      return Finish(m_failed ? 1 : 0);
    }
    if (st && st->delayMs > 0) {
      m_out.Flush();
      SleepMs(st->delayMs);
    }
    Cursor c{&toks};
    if (Execute(c, false) && c.IsSym(";")) ++c.i;
    if (st) m_out.PutFiller(st->outputBytes);
    m_out.Put("\n");
  }
}

}  // namespace

int RunRman(Environment* env, const std::vector<std::string>& args) {
  Rman tool(env);
  return tool.Run(args);
}

}  // namespace sim

#include "SimState.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

bool User::Has(const std::string& privilege) const {
  return std::find(privileges.begin(), privileges.end(), Lower(privilege)) != privileges.end();
}

bool State::ServesService(const std::string& service) const {
  if (EqualsIgnoreCase(service, sid)) return true;
  for (const auto& s : services)
    if (EqualsIgnoreCase(s, service)) return true;
  return false;
}

const User* State::FindUser(const std::string& name) const {
  for (const auto& u : users)
    if (u.name == Upper(name)) return &u;
  return nullptr;
}

std::vector<std::string> State::ErrorsFor(const std::string& target) const {
  std::vector<std::string> lines;
  for (const auto& e : errors)
    if (e.target == target) lines.push_back(e.text);
  return lines;
}

namespace {

std::vector<std::string> SplitFields(const std::string& value, size_t maxFields) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() + 1 < maxFields) {
    size_t bar = value.find('|', start);
    if (bar == std::string::npos) break;
    fields.push_back(value.substr(start, bar - start));
    start = bar + 1;
  }
  fields.push_back(value.substr(start));
  return fields;
}

bool ParseInteger(const std::string& text, long long* out) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

bool ParseNumber(const std::string& text, double* out) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

bool ParseFlag(const std::string& text, bool* out) {
  std::string t = Lower(Trim(text));
  if (t == "1" || t == "yes" || t == "true" || t == "on") {
    *out = true;
    return true;
  }
  if (t == "0" || t == "no" || t == "false" || t == "off") {
    *out = false;
    return true;
  }
  return false;
}

bool OneOf(const std::string& v, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed)
    if (v == a) return true;
  return false;
}

}  // namespace

bool LoadState(const std::string& path, const std::string& sid, State* st, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read state file " + path;
    return false;
  }
  *st = State();
  st->sid = sid;
  st->file = path;
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    *error = path + ":" + std::to_string(lineNo) + ": " + why;
    return false;
  };
  std::vector<std::pair<size_t, bool>> fills;  // DEST_ID, by quota
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t sp = t.find_first_of(" \t");
    std::string key = t.substr(0, sp);
    // The value keeps its inner blanks (open modes, file types, passwords).
    std::string value = sp == std::string::npos ? "" : t.substr(t.find_first_not_of(" \t", sp));
    long long n = 0;
    if (key == "db_name") {
      st->dbName = Upper(value);
    } else if (key == "dbid") {
      if (!ParseInteger(value, &st->dbid)) return fail("dbid needs a number");
    } else if (key == "open_state") {
      st->openState = Upper(value);
      if (!OneOf(st->openState, {"OPEN", "MOUNTED", "SHUTDOWN"}))
        return fail("open_state must be OPEN, MOUNTED or SHUTDOWN");
    } else if (key == "open_mode") {
      st->openMode = Upper(value);
    } else if (key == "log_mode") {
      st->logMode = Upper(value);
      if (!OneOf(st->logMode, {"ARCHIVELOG", "NOARCHIVELOG"}))
        return fail("log_mode must be ARCHIVELOG or NOARCHIVELOG");
    } else if (key == "database_role") {
      st->databaseRole = Upper(value);
    } else if (key == "service") {
      st->services.push_back(value);
    } else if (key == "archive_dest") {
      auto f = SplitFields(value, 4);
      if (f.size() < 2) return fail("archive_dest needs status|destination[|target[|error]]");
      ArchiveDest d;
      d.status = Upper(Trim(f[0]));
      if (!OneOf(d.status, {"VALID", "INACTIVE", "DEFERRED", "ERROR", "DISABLED", "BAD PARAM", "ALTERNATE", "FULL"}))
        return fail("archive_dest status must be VALID, INACTIVE, DEFERRED, ERROR, DISABLED, BAD PARAM, ALTERNATE or FULL");
      d.destination = f[1];
      if (f.size() > 2) d.target = Upper(Trim(f[2]));
      if (!OneOf(d.target, {"PRIMARY", "STANDBY"})) return fail("archive_dest target must be PRIMARY or STANDBY");
      if (f.size() > 3) d.error = f[3];
      st->archiveDests.push_back(d);
    } else if (key == "fill_dest") {
      // The destination with this DEST_ID has run full: ERROR as when its disk fills, FULL
      // when it reached its quota.
      auto f = SplitFields(value, 2);
      if (!ParseInteger(Trim(f[0]), &n) || n < 1 || n > 31) return fail("fill_dest needs a DEST_ID 1..31[|quota]");
      if (f.size() > 1 && Lower(Trim(f[1])) != "quota") return fail("fill_dest takes only quota after the DEST_ID");
      fills.push_back({static_cast<size_t>(n), f.size() > 1});
    } else if (key == "recovery_dest") {
      auto f = SplitFields(value, 3);
      st->hasRecoveryDest = true;
      st->recoveryDest = f[0];
      if (f.size() > 1 && !ParseInteger(f[1], &st->recoveryLimit)) return fail("recovery_dest limit needs a number");
      if (f.size() > 2 && !ParseInteger(f[2], &st->recoveryUsed)) return fail("recovery_dest used needs a number");
    } else if (key == "recovery_area_usage") {
      auto f = SplitFields(value, 4);
      AreaUsage u;
      u.fileType = f[0];
      if (f.size() < 2 || !ParseNumber(f[1], &u.percentUsed))
        return fail("recovery_area_usage needs file_type|percent_used[|percent_reclaimable|files]");
      if (f.size() > 2 && !ParseNumber(f[2], &u.percentReclaimable)) return fail("bad percent_reclaimable");
      if (f.size() > 3 && !ParseInteger(f[3], &u.files)) return fail("bad number of files");
      st->areaUsage.push_back(u);
    } else if (key == "archived_log") {
      auto f = SplitFields(value, 3);
      ArchivedLog l;
      l.name = f[0];
      if (f.size() > 1) l.status = Upper(Trim(f[1]));
      if (f.size() > 2 && !ParseInteger(f[2], &l.backupCount)) return fail("archived_log backup_count needs a number");
      st->archivedLogs.push_back(l);
    } else if (key == "asm_diskgroup") {
      auto f = SplitFields(value, 4);
      DiskGroup g;
      g.name = f[0];
      if (f.size() < 3 || !ParseInteger(f[1], &g.totalMb) || !ParseInteger(f[2], &g.freeMb))
        return fail("asm_diskgroup needs name|total_mb|free_mb[|state]");
      if (f.size() > 3) g.state = Upper(Trim(f[3]));
      st->diskGroups.push_back(g);
    } else if (key == "user") {
      // The password comes last so that it may hold any character but a line break.
      auto f = SplitFields(value, 4);
      if (f.size() != 4) return fail("user needs name|status|privileges|password");
      User u;
      u.name = Upper(Trim(f[0]));
      u.status = Upper(Trim(f[1]));
      if (u.status == "EXPIRING" || u.status == "EXPIRING(GRACE)") u.status = "EXPIRED(GRACE)";
      if (!OneOf(u.status, {"OPEN", "LOCKED", "EXPIRED", "EXPIRED(GRACE)"}))
        return fail("user status must be OPEN, LOCKED, EXPIRED or EXPIRED(GRACE)");
      std::stringstream privs(f[2]);
      std::string p;
      while (std::getline(privs, p, ','))
        if (!Trim(p).empty() && Trim(p) != "-") u.privileges.push_back(Lower(Trim(p)));
      u.password = f[3];
      st->users.push_back(u);
    } else if (key == "wallet") {
      auto f = SplitFields(value, 2);
      if (f.size() != 2) return fail("wallet needs service|user");
      st->wallets.push_back({Trim(f[0]), Upper(Trim(f[1]))});
    } else if (key == "error") {
      auto f = SplitFields(value, 2);
      if (f.size() != 2) return fail("error needs target|text");
      st->errors.push_back({Lower(Trim(f[0])), f[1]});
    } else if (key == "exit_code") {
      if (!ParseInteger(value, &n) || n < 0 || n > 255) return fail("exit_code needs 0..255");
      st->exitCode = static_cast<int>(n);
    } else if (key == "delay_ms") {
      if (!ParseInteger(value, &st->delayMs) || st->delayMs < 0) return fail("delay_ms needs a number");
    } else if (key == "hang") {
      if (!ParseFlag(value, &st->hang)) return fail("hang needs 0 or 1");
    } else if (key == "output_bytes") {
      if (!ParseInteger(value, &n) || n < 0) return fail("output_bytes needs a number");
      st->outputBytes = static_cast<std::uint64_t>(n);
    } else if (key == "record_input") {
      st->recordInput = value;
    } else if (key == "nul_ends_input") {
      if (!ParseFlag(value, &st->nulEndsInput)) return fail("nul_ends_input needs 0 or 1");
    } else {
      return fail("unknown key '" + key + "'");
    }
  }
  for (const auto& fill : fills) {
    if (fill.first > st->archiveDests.size()) {
      *error = path + ": fill_dest " + std::to_string(fill.first) + " names no archive_dest";
      return false;
    }
    ArchiveDest& d = st->archiveDests[fill.first - 1];
    if (fill.second) {
      d.status = "FULL";
      d.error.clear();
    } else {
      d.status = "ERROR";
      d.error = d.destination.find("DB_RECOVERY_FILE_DEST") != std::string::npos
                    ? "ORA-19809: limit exceeded for recovery files"
                    : "ORA-19504: failed to create file \"" + d.destination + "\"";
    }
  }
  if (st->dbName.empty()) st->dbName = Upper(sid).substr(0, 8);
  if (st->dbid == 0) {
    // A stable made-up DBID so that banners do not change between runs.
    unsigned long long h = 1469598103934665603ULL;
    for (char c : st->dbName) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    st->dbid = static_cast<long long>(1000000000ULL + h % 3000000000ULL);
  }
  if (st->openMode.empty()) st->openMode = st->openState == "OPEN" ? "READ WRITE" : "MOUNTED";
  return true;
}

}  // namespace sim

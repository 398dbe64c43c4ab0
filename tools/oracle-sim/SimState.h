// The database that the stand-in pretends to serve, read from <home>/sim/<SID>.state.
// The file format is described in README.md beside this file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct ArchiveDest {
  std::string status;       // VALID, INACTIVE, DEFERRED, ERROR, DISABLED, BAD PARAM, ALTERNATE, FULL
  std::string destination;  // /u01/arch, +DATA, USE_DB_RECOVERY_FILE_DEST
  std::string target = "PRIMARY";  // PRIMARY: a local destination; STANDBY: a remote one
  std::string error;        // V$ARCHIVE_DEST.ERROR: why the destination is in ERROR
};

struct AreaUsage {
  std::string fileType;
  double percentUsed = 0;
  double percentReclaimable = 0;
  long long files = 0;
};

struct ArchivedLog {
  std::string name;
  std::string status = "A";
  long long backupCount = 0;
};

struct DiskGroup {
  std::string name;
  long long totalMb = 0;
  long long freeMb = 0;
  std::string state = "MOUNTED";
};

struct User {
  std::string name;     // upper case
  std::string password; // case-sensitive
  std::string status;   // OPEN, LOCKED, EXPIRED, EXPIRED(GRACE)
  std::vector<std::string> privileges;  // lower case: sysdba, sysbackup, sysoper, select_catalog_role
  bool Has(const std::string& privilege) const;
};

struct Wallet {
  std::string service;
  std::string user;
};

struct InjectedError {
  std::string target;  // connect, a table name in lower case, or rman:<command>
  std::string text;    // one line of the error stack
};

struct State {
  std::string sid;
  std::string file;  // where it was read from
  std::string dbName;
  long long dbid = 0;
  std::string openState = "OPEN";  // OPEN, MOUNTED, SHUTDOWN
  std::string openMode;            // READ WRITE, READ ONLY, MOUNTED, ...
  std::string logMode = "ARCHIVELOG";
  std::string databaseRole = "PRIMARY";
  std::vector<std::string> services;
  std::vector<ArchiveDest> archiveDests;
  bool hasRecoveryDest = false;
  std::string recoveryDest;
  long long recoveryLimit = 0;
  long long recoveryUsed = 0;
  std::vector<AreaUsage> areaUsage;
  std::vector<ArchivedLog> archivedLogs;
  std::vector<DiskGroup> diskGroups;
  std::vector<User> users;
  std::vector<Wallet> wallets;
  std::vector<InjectedError> errors;
  int exitCode = -1;  // -1: the tool's own
  long long delayMs = 0;
  bool hang = false;
  std::uint64_t outputBytes = 0;
  std::string recordInput;
  bool nulEndsInput = false;

  bool ServesService(const std::string& service) const;
  const User* FindUser(const std::string& name) const;
  std::vector<std::string> ErrorsFor(const std::string& target) const;
};

// Reads and checks a state file. On failure returns false with a message naming the file
// and line in *error.
bool LoadState(const std::string& path, const std::string& sid, State* state, std::string* error);

std::string Upper(std::string s);
std::string Lower(std::string s);
std::string Trim(const std::string& s);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

}  // namespace sim

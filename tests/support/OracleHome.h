// A generated Oracle home for tests: bin/sqlplus and bin/rman are copies of the
// `oracle-sim` stand-in, bin/oracle is an empty file whose group and mode the test
// chooses (the child set-up adds that group), and sim/<SID>.state describes each database
// the stand-in serves. What the stand-in reads on its standard input is appended to
// sim/<SID>.input, so a test can check the connect block exactly as the tool received it.
//
// The stand-in runs as the Oracle OS user the test creates, so the home is given to that
// user with SetOwner() and its folders are readable by everyone; the folders above the
// home must be searchable (AllowTraversal() does that for a private temporary folder).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace oratest {

enum class SimOpenState { kOpen, kMounted, kShutdown };
enum class SimAccount { kOpen, kLocked, kExpired, kExpiringGrace };

struct SimUser {
  std::string name;
  std::string password;
  SimAccount status = SimAccount::kOpen;
  // Any of "sysdba", "sysbackup", "sysoper", "select_catalog_role".
  std::vector<std::string> privileges = {"sysdba"};
};

struct SimArchiveDest {
  std::string destination;  // "/u01/arch", "+DATA", "USE_DB_RECOVERY_FILE_DEST"
  std::string status = "VALID";  // also INACTIVE, DEFERRED, ERROR, DISABLED, BAD PARAM, ALTERNATE, FULL
  std::string target = "PRIMARY";  // PRIMARY: local; STANDBY: a remote destination
};

struct SimArchivedLog {
  std::string name;
  std::string status = "A";  // A available, D deleted, X expired, U unavailable
  long long backupCount = 0;
};

struct SimDiskGroup {
  std::string name;
  long long totalMb = 0;
  long long freeMb = 0;
};

struct SimAreaUsage {
  std::string fileType;  // "ARCHIVED LOG", "BACKUP PIECE", ...
  double percentUsed = 0;
  double percentReclaimable = 0;
  long long files = 0;
};

// An injected fault. `target` is "connect" (the logon fails with `text`), "select" (every
// query fails), a view name such as "v$archived_log" (queries reading it fail), or
// "rman:<command>" such as "rman:backup". Several entries with one target make a stack.
struct SimError {
  std::string target;
  std::string text;
};

struct SimDatabase {
  std::string dbName;  // default: the SID in upper case, at most 8 characters
  long long dbid = 0;  // default: derived from the name
  SimOpenState openState = SimOpenState::kOpen;
  std::string openMode;  // default: READ WRITE when open, MOUNTED otherwise
  bool archivelog = true;
  std::string databaseRole;  // default PRIMARY
  std::vector<std::string> services;  // the SID itself is always a service
  std::vector<SimArchiveDest> archiveDests;
  bool hasRecoveryDest = false;
  std::string recoveryDest;
  std::vector<SimAreaUsage> areaUsage;
  std::vector<SimArchivedLog> archivedLogs;
  std::vector<SimDiskGroup> diskGroups;
  std::vector<SimUser> users;
  std::vector<std::pair<std::string, std::string>> wallets;  // service, user
  std::vector<SimError> errors;
  int exitCode = -1;  // -1: the tool's own exit code
  long long delayMs = 0;  // pause before answering each statement
  bool hang = false;  // read the input, print the banner, then sleep until killed
  std::uint64_t outputBytes = 0;  // filler rows added to every query's answer
  bool recordInput = true;
  bool nulEndsInput = false;  // true: a NUL byte ends the input (the real tools read on to the end)
  // DEST_IDs of destinations that ran full: ERROR as for a full disk, or FULL when `byQuota`.
  std::vector<std::pair<int, bool>> filledDests;  // DEST_ID, byQuota

  // The state file text; `recordPath` is where the input is recorded (if recordInput).
  std::string Serialize(const std::string& recordPath) const;
};

class OracleHome {
 public:
  // Creates `dir` (mode 0755) with bin/sqlplus, bin/rman, bin/oracle (mode 0750, group
  // of the caller) and sim/. Throws std::runtime_error when anything fails, naming it.
  explicit OracleHome(const std::string& dir);
  OracleHome(const OracleHome&) = delete;
  OracleHome& operator=(const OracleHome&) = delete;

  const std::string& path() const { return m_dir; }
  // <home>/bin/<tool>
  std::string BinPath(const std::string& tool) const { return m_dir + "/bin/" + tool; }
  std::string StatePath(const std::string& sid) const { return m_dir + "/sim/" + sid + ".state"; }
  std::string InputPath(const std::string& sid) const { return m_dir + "/sim/" + sid + ".input"; }

  // Gives the home and everything in it (and what is written later) to uid:gid.
  void SetOwner(uid_t uid, gid_t gid);
  // The group and mode of bin/oracle.
  void SetOracleBinary(gid_t group, mode_t mode = 0750);
  // Removes bin/<tool>, for "tool missing" cases.
  void RemoveTool(const std::string& tool);

  // Writes sim/<SID>.state (atomically) and an empty input record that any user may
  // append to and only its owner may read (mode 0622).
  void WriteState(const std::string& sid, const SimDatabase& db);
  // Everything the stand-in read on its standard input for this SID since WriteState.
  std::string RecordedInput(const std::string& sid) const;

 private:
  void Own(const std::string& path) const;
  std::string m_dir;
  bool m_owned = false;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
};

// Adds search permission for everyone to `path` and to each of its ancestors that the
// calling user owns, so that an OS user created by the test can reach a home inside a
// private temporary folder.
void AllowTraversal(const std::string& path);

}  // namespace oratest

// Logons and sessions: how the stand-in parses a connect string, finds the database it
// names and decides whether the logon succeeds, with Oracle's errors when it does not.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SimState.h"

namespace sim {

// The home and instance the program runs for, and the databases it can reach.
class Environment {
 public:
  // `home`: the Oracle home; `sid`: ORACLE_SID (may be empty).
  bool Init(const std::string& home, const std::string& sid, std::string* error);

  const std::string& home() const { return m_home; }
  const std::string& sid() const { return m_sid; }
  // The state of ORACLE_SID's database, or null when no SID is set.
  const State* local() const { return m_local.get(); }
  // The database that serves `service`: the local one first, then any other state file
  // of the home. Null when none does.
  const State* FindService(const std::string& service);
  // Whether the OS user running this program may log on with "/ as sysdba": it owns the
  // Oracle home, or it is a member of the group of <home>/bin/oracle.
  bool OsAuthenticationAllowed() const;

 private:
  std::string m_home;
  std::string m_sid;
  std::unique_ptr<State> m_local;
  std::vector<std::unique_ptr<State>> m_others;
  bool m_othersLoaded = false;
};

struct Logon {
  std::string user;
  bool slash = false;
  std::string password;
  bool hasService = false;
  std::string service;
  std::string privilege;  // SYSDBA, SYSBACKUP, SYSOPER, ... or empty
};

// Parses "user[/password][@service] [as privilege]"; user or password may be in double
// quotes. False when the text is not a logon.
bool ParseLogon(const std::string& text, Logon* logon);

struct Session {
  bool connected = false;
  bool idle = false;  // connected to an instance that is not started
  const State* db = nullptr;
  std::string user;       // upper case
  std::string privilege;  // as connected
  bool Privileged() const { return !privilege.empty(); }
};

struct ConnectOutcome {
  bool ok = false;
  Session session;
  std::vector<std::string> error;    // the ORA- lines of a refused logon
  std::vector<std::string> warning;  // ORA-28002 of an account in its grace period
};

// Checks a logon against the reachable databases. `defaultPrivilege` is used when the
// logon names none (RMAN connects as SYSDBA).
ConnectOutcome Connect(Environment* env, const Logon& logon, const std::string& defaultPrivilege);

}  // namespace sim

// Real operating-system users and groups for tests that run as root.
//
// Each object creates its user or group in its constructor (useradd/groupadd, run
// through fork/exec with an argument vector, never a shell) and removes it again in its
// destructor. Names are made unique per process so that suites running side by side do
// not collide. Creating users needs root: callers check oratest::IsRoot() and
// GTEST_SKIP() otherwise.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace oratest {

// Runs argv[0] (looked up in PATH) with the given arguments, without a shell; standard
// input is /dev/null, standard output and error go to *output when given. Returns the
// exit code, or 128 + signal number when the program was killed, or -1 when it could
// not be started (errno-based text in *output).
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// A short name (at most 31 characters) that no other process uses: the prefix, the
// process id and a per-process counter. The prefix is cut to keep the limit.
std::string UniqueOsName(const std::string& prefix);

bool OsUserExists(const std::string& name);
bool OsGroupExists(const std::string& name);

// A group that exists while the object lives. Throws std::runtime_error with the
// tool's output when groupadd fails.
class OsGroup {
 public:
  explicit OsGroup(const std::string& prefix = "zugrp");
  ~OsGroup();
  OsGroup(const OsGroup&) = delete;
  OsGroup& operator=(const OsGroup&) = delete;

  const std::string& name() const { return m_name; }
  gid_t gid() const { return m_gid; }

 private:
  std::string m_name;
  gid_t m_gid = 0;
};

// A user that exists while the object lives, without a home directory and with a
// login shell that refuses logins. Its primary group is `primaryGroup` when given,
// otherwise a group of the user's own name that is removed with the user. The user is
// also a member of each group in `supplementary`. Throws std::runtime_error with the
// tool's output when useradd fails.
class OsUser {
 public:
  explicit OsUser(const std::string& prefix = "zuusr", const std::string& primaryGroup = "",
                  const std::vector<std::string>& supplementary = {});
  ~OsUser();
  OsUser(const OsUser&) = delete;
  OsUser& operator=(const OsUser&) = delete;

  const std::string& name() const { return m_name; }
  uid_t uid() const { return m_uid; }
  gid_t gid() const { return m_gid; }

 private:
  std::string m_name;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  bool m_ownGroup = false;
};

}  // namespace oratest

// Fixtures for the suites that start child processes: a registry and log folder of the test's
// own, reading back what parent and children logged, running code in a forked copy of the
// test process, and counting descriptors, zombies and resident memory.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "TempRegistry.h"

namespace oratest {

// A TempRegistry (ZU_REGISTRY_DIR, restored on destruction) that every user can read, whose log
// folder (EventManager/dEVLOGDIR) every user may write, with this program's log file created
// writable by all: a child that has switched to the Oracle user still appends its lines there.
class ChildSandbox {
 public:
  ChildSandbox();
  ~ChildSandbox();
  ChildSandbox(const ChildSandbox&) = delete;
  ChildSandbox& operator=(const ChildSandbox&) = delete;

  const std::string& dir() const { return m_registry.Dir(); }
  std::string logDir() const { return m_registry.LogDir(); }
  std::string logFile() const;

  // Registry values of the sandbox; true on success. Everything stays readable by all users.
  bool SetValue(const std::string& section, const std::string& key, const std::string& value);
  bool DeleteValue(const std::string& section, const std::string& key);

  // Everything in every file of the log folder.
  std::string AllLogText() const;
  // Texts of the log lines that process `pid` wrote with tag `tag`, in order; with `errors`
  // only error lines, otherwise only the other lines.
  std::vector<std::string> LinesOf(pid_t pid, const std::string& tag, bool errors = false) const;

  // An Oracle home under the sandbox: bin/oracle owned by group `gid` (mode 0750); returns
  // the home's path.
  std::string MakeOracleHome(const std::string& name, gid_t gid) const;

 private:
  void OpenUpRegistry() const;

  TempRegistry m_registry;
};

// Runs `body` in a forked copy of this process with a descriptor to write a report on, and
// returns what it wrote. *status gets the exit code of the copy (body's result), or 128 +
// signal. The copy ends with _exit, so no test framework state is touched twice.
std::string RunInSubprocess(const std::function<int(int reportFd)>& body, int* status);
// Writes all of `text` to `fd`.
void WriteAllTo(int fd, const std::string& text);

// Open descriptors of this process.
std::vector<int> OpenFds();
// Children of this process that have ended and were not reaped.
std::vector<pid_t> ZombieChildren();
// True once process `pid` no longer exists (neither running nor a zombie), waiting at most
// `seconds`.
bool WaitUntilGone(pid_t pid, int seconds);
// Waits (at most `seconds`) until this process runs its main thread alone; false when it
// still runs others then. A script run that ends without waiting for its tool leaves a thread
// that reaps the tool once it is gone. A child forked while such a thread is inside the
// allocator must not allocate: under AddressSanitizer (whose allocator is not made safe across
// fork) it would wait on a lock forever, and with the child trace on it allocates for every
// line. Tests that fork again after such a run wait here first.
bool WaitUntilSingleThreaded(int seconds = 10);
// Resident set size of this process in KiB.
long ResidentKiB();
// Name of the effective user.
std::string CurrentUserName();
// Supplementary groups of this process, sorted.
std::vector<gid_t> CurrentGroups();
// "a,b,c" of sorted numbers, as the child-report helper prints them.
std::string JoinIds(std::vector<long> ids);

// The path of the trace switch file the child set-up looks for.
extern const char kTraceSwitchPath[];

}  // namespace oratest

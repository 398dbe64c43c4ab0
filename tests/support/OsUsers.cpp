#include "OsUsers.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace oratest {
namespace {

std::atomic<unsigned> g_nameCounter{0};

// The shadow tools take a lock on /etc/passwd and /etc/group and give up at once when
// another process holds it; suites run in parallel, so a busy lock is retried.
int RunAccountTool(const std::vector<std::string>& argv, std::string* output) {
  std::string text;
  int rc = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    text.clear();
    rc = RunProgram(argv, &text);
    if (rc == 0 || text.find("lock") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (output) *output = text;
  return rc;
}

bool LookUpUser(const std::string& name, uid_t* uid, gid_t* gid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  if (uid) *uid = pw.pw_uid;
  if (gid) *gid = pw.pw_gid;
  return true;
}

bool LookUpGroup(const std::string& name, gid_t* gid) {
  struct group gr;
  struct group* found = nullptr;
  std::vector<char> buf(16384);
  if (getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
  if (gid) *gid = gr.gr_gid;
  return true;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) {
    if (output) *output = "RunProgram: empty argument vector";
    return -1;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (output) *output = std::string("pipe2: ") + strerror(errno);
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(fds[0]);
    close(fds[1]);
    if (output) *output = std::string("fork: ") + strerror(err);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the parent may have threads.
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    execvp(args[0], args.data());
    static const char msg[] = "RunProgram: exec failed\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (output) *output = text;
      return -1;
    }
  }
  if (output) *output = text;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string UniqueOsName(const std::string& prefix) {
  std::string tail = std::to_string(getpid()) + "x" + std::to_string(g_nameCounter++);
  const size_t limit = 31;
  std::string head = prefix.substr(0, tail.size() < limit ? limit - tail.size() : 0);
  return head + tail;
}

bool OsUserExists(const std::string& name) { return LookUpUser(name, nullptr, nullptr); }
bool OsGroupExists(const std::string& name) { return LookUpGroup(name, nullptr); }

OsGroup::OsGroup(const std::string& prefix) : m_name(UniqueOsName(prefix)) {
  std::string out;
  int rc = RunAccountTool({"groupadd", m_name}, &out);
  if (rc != 0 || !LookUpGroup(m_name, &m_gid)) {
    throw std::runtime_error("groupadd " + m_name + " failed (" + std::to_string(rc) + "): " + out);
  }
}

OsGroup::~OsGroup() { RunAccountTool({"groupdel", m_name}, nullptr); }

OsUser::OsUser(const std::string& prefix, const std::string& primaryGroup,
               const std::vector<std::string>& supplementary)
    : m_name(UniqueOsName(prefix)) {
  std::vector<std::string> argv = {"useradd", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin"};
  if (primaryGroup.empty()) {
    argv.push_back("-U");
    m_ownGroup = true;
  } else {
    argv.push_back("-N");
    argv.push_back("-g");
    argv.push_back(primaryGroup);
  }
  if (!supplementary.empty()) {
    std::string list;
    for (const auto& g : supplementary) list += (list.empty() ? "" : ",") + g;
    argv.push_back("-G");
    argv.push_back(list);
  }
  argv.push_back(m_name);
  std::string out;
  int rc = RunAccountTool(argv, &out);
  if (rc != 0 || !LookUpUser(m_name, &m_uid, &m_gid)) {
    throw std::runtime_error("useradd " + m_name + " failed (" + std::to_string(rc) + "): " + out);
  }
}

OsUser::~OsUser() {
  // A program the test started as this user may still be on its way out (a run stopped early
  // does not wait for its tool); userdel refuses a user with live processes, so give them time.
  std::string out;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (RunAccountTool({"userdel", m_name}, &out) == 0 ||
        out.find("currently used by process") == std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // userdel removes a user's own group only when the system is configured so; make sure.
  if (m_ownGroup && OsGroupExists(m_name)) RunAccountTool({"groupdel", m_name}, nullptr);
}

}  // namespace oratest

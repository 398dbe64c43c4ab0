#include "ChildRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>


namespace oratest {

const char kTraceSwitchPath[] = "/tmp/OraChildProcess.log";

namespace {

int OpenUp(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DP)
    chmod(path, 0755);
  else if (type == FTW_F)
    chmod(path, (st->st_mode & 07777) | 0644);
  return 0;
}

}  // namespace

ChildSandbox::ChildSandbox() {
  chmod(dir().c_str(), 0755);
  chmod(logDir().c_str(), 0777);
  OpenUpRegistry();
  int fd = open(logFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    fchmod(fd, 0666);
    close(fd);
  }
}

ChildSandbox::~ChildSandbox() = default;

void ChildSandbox::OpenUpRegistry() const {
  nftw(m_registry.Root().c_str(), OpenUp, 16, FTW_PHYS);
}

std::string ChildSandbox::logFile() const {
  return logDir() + "/" + program_invocation_short_name + ".log";
}

bool ChildSandbox::SetValue(const std::string& section, const std::string& key,
                            const std::string& value) {
  try {
    m_registry.Set(section, key, value);
  } catch (const std::exception&) {
    return false;
  }
  OpenUpRegistry();
  return true;
}

bool ChildSandbox::DeleteValue(const std::string& section, const std::string& key) {
  m_registry.Delete(section, key);
  return true;
}

std::string ChildSandbox::AllLogText() const {
  std::string all;
  DIR* d = opendir(logDir().c_str());
  if (!d) return all;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    all += ReadFile(logDir() + "/" + e->d_name);
  }
  closedir(d);
  return all;
}

std::vector<std::string> ChildSandbox::LinesOf(pid_t pid, const std::string& tag,
                                               bool errors) const {
  // A line: "<date> <time> <pid> <tid> <job> <L<level>|ERR> <tag> <text>".
  std::vector<std::string> texts;
  std::istringstream in(AllLogText());
  std::string line;
  const std::string wantPid = std::to_string(pid);
  while (std::getline(in, line)) {
    size_t pos = 0;
    std::vector<std::string> fields;
    for (int i = 0; i < 6 && pos != std::string::npos; ++i) {
      size_t space = line.find(' ', pos);
      if (space == std::string::npos) {
        pos = std::string::npos;
        break;
      }
      fields.push_back(line.substr(pos, space - pos));
      pos = space + 1;
    }
    if (pos == std::string::npos || fields.size() != 6) continue;
    if (fields[2] != wantPid) continue;
    if ((fields[5] == "ERR") != errors) continue;
    std::string rest = line.substr(pos);
    if (rest.compare(0, tag.size() + 1, tag + " ") != 0) continue;
    texts.push_back(rest.substr(tag.size() + 1));
  }
  return texts;
}

std::string ChildSandbox::MakeOracleHome(const std::string& name, gid_t gid) const {
  std::string home = dir() + "/" + name;
  mkdir(home.c_str(), 0755);
  mkdir((home + "/bin").c_str(), 0755);
  std::string binary = home + "/bin/oracle";
  int fd = open(binary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0750);
  if (fd >= 0) close(fd);
  if (chown(binary.c_str(), 0, gid) != 0) return "";
  chmod(binary.c_str(), 0750);
  return home;
}

void WriteAllTo(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string RunInSubprocess(const std::function<int(int reportFd)>& body, int* status) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    int rc = 120;
    try {
      rc = body(fds[1]);
    } catch (...) {
      WriteAllTo(fds[1], "exception in subprocess\n");
    }
    _exit(rc);
  }
  close(fds[1]);
  std::string report;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return report;
}

std::vector<int> OpenFds() {
  std::vector<int> fds;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return fds;
  int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(d);
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::vector<pid_t> ZombieChildren() {
  std::vector<pid_t> zombies;
  const pid_t self = getpid();
  DIR* d = opendir("/proc");
  if (!d) return zombies;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = ReadFile(std::string("/proc/") + e->d_name + "/stat");
    // "pid (comm) state ppid ...": comm may hold blanks, so read after the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (state == "Z" && ppid == self) zombies.push_back(static_cast<pid_t>(atol(e->d_name)));
  }
  closedir(d);
  return zombies;
}

bool WaitUntilGone(pid_t pid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

long ResidentKiB() {
  std::istringstream in(ReadFile("/proc/self/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
  }
  return -1;
}

bool WaitUntilSingleThreaded(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    std::istringstream in(ReadFile("/proc/self/status"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 8, "Threads:") == 0 && atol(line.c_str() + 8) == 1) return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string CurrentUserName() {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
    return "";
  return pw.pw_name;
}

std::vector<gid_t> CurrentGroups() {
  int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
  if (n > 0) n = getgroups(n, groups.data());
  groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
  std::sort(groups.begin(), groups.end());
  return groups;
}

std::string JoinIds(std::vector<long> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ids[i]);
  }
  return out;
}

}  // namespace oratest

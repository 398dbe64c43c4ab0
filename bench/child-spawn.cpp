// Cost of one child run through OraChildProcess (start, write the input, read the output,
// wait) against posix_spawn + waitpid of the same program, measured in the same run, first in
// a small process and then after the process has touched 2 GiB (an agent host holds that
// much and more: a start that copies the address space grows with it). In the large process
// the runner runs as the current user and, when the bench runs as root, also switching to
// another user ("nobody"), as the agent does. The last line is
// "child-spawn: ratio <large-host ratio> (target 1.5)".
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "oralib/ChildProcess.h"
#include "platform/Log.h"
#include "platform/Process.h"

extern char** environ;

namespace {

const char kProgram[] = "/usr/bin/head";
const size_t kLargeBytes = size_t(2) << 30;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool RunnerOnce(const std::string& user, EvEvent* event) {
  OraChildProcess child;
  std::string path = kProgram;
  std::string name = user;
  char arg0[] = "head";
  char arg1[] = "-n";
  char arg2[] = "1";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  if (child.InitializeUnix(&path[0], argv, &name[0], nullptr, nullptr, event, true, false, false,
                           nullptr) != 0)
    return false;
  char input[] = "bench line\n";
  if (child.WriteBuf(input) != 0) return false;
  std::string out;
  char buffer[4096];
  while (child.ReadBuf(buffer, sizeof buffer, nullptr) == 0) out += buffer;
  bool ok = child.Wait() == 0 && out == "bench line\n";
  child.Finalize();
  return ok;
}

bool SpawnOnce() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char arg0[] = "head";
  char arg1[] = "-n";
  char arg2[] = "1";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, kProgram, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Kind {
  const char* label;
  std::function<bool()> run;
  std::vector<double> times;
  double median() const { return times[times.size() / 2]; }
  double p10() const { return times[times.size() / 10]; }
};

// The machine is shared and noisy: runs of the kinds alternate, and each figure is the median
// of the single runs.
bool Measure(std::vector<Kind>& kinds, int warmup, int runs) {
  for (int i = 0; i < warmup; ++i)
    for (Kind& k : kinds)
      if (!k.run()) {
        fprintf(stderr, "child-spawn: a warm-up run of '%s' failed\n", k.label);
        return false;
      }
  for (int i = 0; i < runs; ++i) {
    for (Kind& k : kinds) {
      double t0 = Now();
      if (!k.run()) {
        fprintf(stderr, "child-spawn: a run of '%s' failed\n", k.label);
        return false;
      }
      k.times.push_back(Now() - t0);
    }
  }
  for (Kind& k : kinds) {
    std::sort(k.times.begin(), k.times.end());
    printf("  %-40s %9.1f us per run (median of %d), p10 %.1f\n", k.label, k.median() * 1e6,
           runs, k.p10() * 1e6);
  }
  return true;
}

}  // namespace

int main() {
  // A registry of its own without a log folder: lines are formatted but no file is written.
  char dir[] = "/tmp/child-spawn.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  chmod(dir, 0755);
  setenv("ZU_REGISTRY_DIR", dir, 1);
  const std::string user = [] {
    ZuPwEnt entry(geteuid());
    return entry.getName();
  }();
  ZuPwEnt other;
  const bool switching = geteuid() == 0 && other.lookupName("nobody");
  EvEvent event;

  auto asNobody = [&] { return RunnerOnce("nobody", &event); };
  std::vector<Kind> small = {
      {"runner as the same user", [&] { return RunnerOnce(user, &event); }, {}},
      {"posix_spawn + waitpid", [] { return SpawnOnce(); }, {}},
  };
  if (switching) small.push_back({"runner as root switching to nobody", asNobody, {}});
  printf("small host:\n");
  if (!Measure(small, 50, 400)) return 1;
  double smallRatio = small[0].median() / small[1].median();
  if (switching) smallRatio = std::max(smallRatio, small[2].median() / small[1].median());

  // Touched page by page, so every page is resident and mapped.
  char* large = static_cast<char*>(
      mmap(nullptr, kLargeBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (large == MAP_FAILED) {
    fprintf(stderr, "child-spawn: cannot map 2 GiB\n");
    return 1;
  }
  const long page = sysconf(_SC_PAGESIZE);
  for (size_t off = 0; off < kLargeBytes; off += static_cast<size_t>(page)) large[off] = 1;

  std::vector<Kind> big = {
      {"runner as the same user", [&] { return RunnerOnce(user, &event); }, {}},
      {"posix_spawn + waitpid", [] { return SpawnOnce(); }, {}},
  };
  if (switching) big.push_back({"runner as root switching to nobody", asNobody, {}});
  printf("large host (2 GiB touched):\n");
  if (!Measure(big, 5, 60)) return 1;
  double largeRatio = big[0].median() / big[1].median();
  printf("small-host ratio %.2f (the slower runner case / posix_spawn)\n", smallRatio);
  printf("large-host ratio %.2f (runner as the same user / posix_spawn)\n", largeRatio);
  if (switching) {
    const double switchRatio = big[2].median() / big[1].median();
    printf("large-host ratio %.2f (runner switching to nobody / posix_spawn)\n", switchRatio);
    largeRatio = std::max(largeRatio, switchRatio);
  }
  munmap(large, kLargeBytes);
  rmdir(dir);
  printf("child-spawn: ratio %.2f (target 1.5)\n", largeRatio);
  return 0;
}

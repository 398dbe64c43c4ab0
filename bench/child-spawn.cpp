// Cost of one child run through OraChildProcess (start as the current user, write the input,
// read the output, wait) against posix_spawn + waitpid of the same program, measured in the
// same run. The last line is "child-spawn: ratio <value> (target 1.5)".
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "oralib/ChildProcess.h"
#include "platform/Log.h"
#include "platform/Process.h"

extern char** environ;

namespace {

const char kProgram[] = "/usr/bin/head";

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

}  // namespace

int main() {
  // A registry of its own without a log folder: lines are formatted but no file is written.
  char dir[] = "/tmp/child-spawn.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("ZU_REGISTRY_DIR", dir, 1);
  const std::string user = [] {
    ZuPwEnt entry(geteuid());
    return entry.getName();
  }();
  EvEvent event;

  // The machine is shared and noisy: runs of the two kinds alternate, and the figure is the
  // ratio of the medians of the single runs.
  const int runs = 600;
  std::vector<double> runner, spawn;
  for (int i = 0; i < 50; ++i) {
    if (!RunnerOnce(user, &event) || !SpawnOnce()) {
      fprintf(stderr, "child-spawn: a warm-up run failed\n");
      return 1;
    }
  }
  for (int i = 0; i < runs; ++i) {
    double t0 = Now();
    if (!RunnerOnce(user, &event)) return 1;
    double t1 = Now();
    if (!SpawnOnce()) return 1;
    double t2 = Now();
    runner.push_back(t1 - t0);
    spawn.push_back(t2 - t1);
  }
  std::sort(runner.begin(), runner.end());
  std::sort(spawn.begin(), spawn.end());
  const double runnerMedian = runner[runs / 2];
  const double spawnMedian = spawn[runs / 2];
  printf("runner (start, write, read, wait): %.1f us per run (median of %d), p10 %.1f\n",
         runnerMedian * 1e6, runs, runner[runs / 10] * 1e6);
  printf("posix_spawn + waitpid:             %.1f us per run (median of %d), p10 %.1f\n",
         spawnMedian * 1e6, runs, spawn[runs / 10] * 1e6);
  printf("p10 ratio %.2f\n", runner[runs / 10] / spawn[runs / 10]);
  printf("child-spawn: ratio %.2f (target 1.5)\n", runnerMedian / spawnMedian);
  rmdir(dir);
  return 0;
}

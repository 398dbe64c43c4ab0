// Starts programs through ZuProcess::StartProcess in conditions a host may impose.
//   start_denied close_range PROGRAM ARGS...
//       denies close_range through seccomp (as an older kernel or a container would), opens
//       descriptors 3, 10 and 251 without close-on-exec, starts PROGRAM ARGS... and exits with
//       its exit code.
//   start_denied signals PROGRAM ARGS...
//       in a process group of its own, catches SIGUSR1 while a thread sends it to the whole
//       group without pause, and starts PROGRAM ARGS... 300 times. Exits 1 when the handler
//       ran in a started child (between fork and exec), 0 when it never did.
// Setup failures exit 20 and above.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

#ifndef SYS_close_range
#define SYS_close_range 436
#endif

bool DenyCloseRange() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
  // The filter must be in force, or the run would prove nothing.
  return syscall(SYS_close_range, 1000U, 1000U, 0U) == -1 && errno == EPERM;
}

std::vector<std::string> Words(int argc, char** argv, int first) {
  return std::vector<std::string>(argv + first, argv + argc);
}

int StartAndWait(const std::vector<std::string>& words) {
  ZuProcess process;
  std::string error;
  if (process.StartProcess(words[0].c_str(), words, &error, 0) != 1) {
    std::fprintf(stderr, "start: %s\n", error.c_str());
    return 22;
  }
  int status = -2;
  if (process.WaitForProcessToEnd(&status, &error, 60) != 1) return 23;
  return status;
}

pid_t g_parent = 0;
int g_report = -1;

void Caught(int) {
  if (getpid() != g_parent) {
    const char mark = 'x';
    ssize_t ignored = write(g_report, &mark, 1);
    (void)ignored;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const std::string mode = argv[1];
  const std::vector<std::string> words = Words(argc, argv, 2);
  if (mode == "close_range") {
    if (!DenyCloseRange()) return 20;
    for (int target : {3, 10, 251}) {
      int fd = open("/dev/null", O_RDONLY);  // no close-on-exec, on purpose
      if (fd < 0 || (fd != target && (dup2(fd, target) != target || close(fd) != 0))) return 21;
    }
    return StartAndWait(words);
  }
  if (mode == "signals") {
    if (setpgid(0, 0) != 0) return 20;
    int report[2];
    if (pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0) return 21;
    g_parent = getpid();
    g_report = report[1];
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = Caught;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGUSR1, &sa, nullptr) != 0) return 21;
    std::atomic<bool> stop{false};
    std::thread flood([&stop] {
      while (!stop.load()) kill(0, SIGUSR1);
    });
    for (int i = 0; i < 300; ++i) {
      ZuProcess process;
      std::string error;
      if (process.StartProcess(words[0].c_str(), words, &error, 0) != 1) {
        std::fprintf(stderr, "start: %s\n", error.c_str());
        stop = true;
        flood.join();
        return 22;
      }
      int status = -2;
      process.WaitForProcessToEnd(&status, &error, 60);
    }
    stop = true;
    flood.join();
    char mark;
    return read(report[0], &mark, 1) == 1 ? 1 : 0;
  }
  return 64;
}

// A program for the child-process tests to start: it reports, from the inside, what the
// runner gave it (identity, groups, descriptors, signal state, chosen variables) and can
// echo its input, write output before reading, or exit with a chosen code.
//
// Usage: child-report [ACTION]...   actions run in order:
//   ids            "ruid=R euid=E rgid=G egid=H"
//   groups         "groups=a,b,c" (sorted supplementary groups)
//   fds            "fds=0,1,2" (open descriptors, sorted)
//   signals        "blocked=..." and "ignored=..." (signal numbers, sorted)
//   env:NAME       "env:NAME=value" or "env:NAME unset"
//   envsum:NAME    "envsum:NAME=<FNV-1a 64-bit hash of the value, hex>" or "envsum:NAME unset"
//                  (for values that must not appear in any output, such as passwords)
//   spew:N         N bytes of 'x' (in 64 KiB writes) followed by a newline
//   echo           copy standard input to standard output line by line, up to EOF or a NUL
//   count          read standard input up to and including a NUL byte (or EOF) and print
//                  "count=N last=B" (bytes read, value of the last byte)
//   exit:N         exit with status N at once
//   sleep          sleep until killed
//   tick           print "tick N" every second until killed
#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(1, data, size);
    if (n < 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Say(const std::string& line) { return WriteAll((line + "\n").data(), line.size() + 1); }

std::string Join(std::vector<long> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(values[i]);
  }
  return out;
}

std::string OpenFds() {
  std::vector<long> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "error";
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    long fd = std::strtol(entry->d_name, nullptr, 10);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  return Join(fds);
}

// Copies lines from standard input until end of file or a NUL byte (the runner ends its
// input with one), writing each line as soon as it is complete.
bool Echo() {
  std::string line;
  char buf[65536];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) break;
    bool end = false;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\0') {
        end = true;
        break;
      }
      line.push_back(buf[i]);
      if (buf[i] == '\n') {
        if (!WriteAll(line.data(), line.size())) return false;
        line.clear();
      }
    }
    if (end) break;
  }
  return WriteAll(line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string action = argv[i];
    if (action == "ids") {
      Say("ruid=" + std::to_string(getuid()) + " euid=" + std::to_string(geteuid()) +
          " rgid=" + std::to_string(getgid()) + " egid=" + std::to_string(getegid()));
    } else if (action == "groups") {
      int n = getgroups(0, nullptr);
      std::vector<gid_t> list(n > 0 ? n : 0);
      if (n > 0) n = getgroups(n, list.data());
      std::vector<long> values(list.begin(), list.begin() + (n > 0 ? n : 0));
      Say("groups=" + Join(values));
    } else if (action == "fds") {
      Say("fds=" + OpenFds());
    } else if (action == "signals") {
      sigset_t mask;
      sigprocmask(SIG_SETMASK, nullptr, &mask);
      std::vector<long> blocked, ignored;
      for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&mask, sig) == 1) blocked.push_back(sig);
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) == 0 && !(sa.sa_flags & SA_SIGINFO) &&
            sa.sa_handler == SIG_IGN)
          ignored.push_back(sig);
      }
      Say("blocked=" + Join(blocked));
      Say("ignored=" + Join(ignored));
    } else if (action.compare(0, 7, "envsum:") == 0) {
      const char* value = getenv(action.c_str() + 7);
      if (!value) {
        Say(action + " unset");
      } else {
        unsigned long long hash = 14695981039346656037ULL;
        for (const char* p = value; *p; ++p) {
          hash ^= static_cast<unsigned char>(*p);
          hash *= 1099511628211ULL;
        }
        char hex[32];
        std::snprintf(hex, sizeof hex, "%016llx", hash);
        Say(action + "=" + hex);
      }
    } else if (action.compare(0, 4, "env:") == 0) {
      const char* value = getenv(action.c_str() + 4);
      Say(value ? action + "=" + value : action + " unset");
    } else if (action.compare(0, 5, "spew:") == 0) {
      size_t left = std::strtoul(action.c_str() + 5, nullptr, 10);
      std::string chunk(65536, 'x');
      while (left > 0) {
        size_t n = std::min(left, chunk.size());
        if (!WriteAll(chunk.data(), n)) return 3;
        left -= n;
      }
      Say("");
    } else if (action == "count") {
      size_t count = 0;
      int last = -1;
      char c;
      while (last != 0) {
        ssize_t n = read(0, &c, 1);
        if (n <= 0) break;
        ++count;
        last = static_cast<unsigned char>(c);
      }
      Say("count=" + std::to_string(count) + " last=" + std::to_string(last));
    } else if (action == "echo") {
      if (!Echo()) return 3;
    } else if (action.compare(0, 5, "exit:") == 0) {
      return std::atoi(action.c_str() + 5);
    } else if (action == "sleep") {
      for (;;) pause();
    } else if (action == "tick") {
      for (long n = 0;; ++n) {
        if (!Say("tick " + std::to_string(n))) return 3;
        sleep(1);
      }
    } else {
      std::fprintf(stderr, "child-report: unknown action '%s'\n", action.c_str());
      return 2;
    }
  }
  return 0;
}

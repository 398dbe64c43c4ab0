// A small program that process tests start: it reports what it was given and behaves as told.
//   proc_probe argv <out> ...      writes every argv element, one per line, to <out>
//   proc_probe fds <out>           writes its open descriptors, one per line, to <out>
//   proc_probe exit <code>         exits with <code>
//   proc_probe signal <number>     kills itself with the signal
//   proc_probe sleep <seconds>     sleeps, then exits 0
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int WriteLines(const char* path, int argc, char** argv) {
  FILE* out = fopen(path, "w");
  if (!out) return 2;
  for (int i = 0; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
  return fclose(out) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string mode = argv[1];
  if (mode == "argv" && argc >= 3) return WriteLines(argv[2], argc, argv);
  if (mode == "exit" && argc >= 3) return atoi(argv[2]);
  if (mode == "signal" && argc >= 3) {
    int sig = atoi(argv[2]);
    signal(sig, SIG_DFL);
    raise(sig);
    return 65;
  }
  if (mode == "sleep" && argc >= 3) {
    sleep(static_cast<unsigned>(atoi(argv[2])));
    return 0;
  }
  if (mode == "fds" && argc >= 3) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 2;
    std::string list;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      if (atoi(e->d_name) == dirfd(dir)) continue;
      list += std::string(e->d_name) + "\n";
    }
    closedir(dir);
    FILE* out = fopen(argv[2], "w");
    if (!out) return 2;
    fputs(list.c_str(), out);
    return fclose(out) == 0 ? 0 : 2;
  }
  return 64;
}

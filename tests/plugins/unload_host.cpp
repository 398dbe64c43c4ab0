// A host that loads a plug-in by path, lets it abandon a running child, unloads it and carries
// on for a while, as an agent does between jobs. Links neither of the project's libraries.
//   unload_host PLUGIN PROGRAM SECONDS
// Prints "platform still loaded: yes|no" after the unload, then sleeps SECONDS + 1 so that the
// abandoned child ends (and its reaper wakes up) while the host still runs. Exit 0 when all of
// this went through; a crash ends it by a signal.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!plugin) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  using Start = int (*)(const char*, const char*);
  auto start = reinterpret_cast<Start>(dlsym(plugin, "StartAndAbandon"));
  if (!start) return 3;
  if (start(argv[2], argv[3]) != 0) return 4;
  if (dlclose(plugin) != 0) return 5;
  void* platform = dlopen("libzuplatform.so.1", RTLD_NOW | RTLD_NOLOAD);
  std::printf("platform still loaded: %s\n", platform ? "yes" : "no");
  std::fflush(stdout);
  if (platform) dlclose(platform);
  sleep(static_cast<unsigned>(std::atoi(argv[3]) + 1));
  return 0;
}

// A plug-in as a host would load it: it uses the platform library, which the host itself does
// not link. Loaded with dlopen by unload_host.
#include <string>
#include <vector>

#include "platform/Process.h"

// Starts `program seconds` and lets the process object go while the program still runs, so the
// platform hands the child to its background reaper. 0 when the program was started.
extern "C" __attribute__((visibility("default"))) int StartAndAbandon(const char* program,
                                                                      const char* seconds) {
  ZuProcess process;
  std::string error;
  return process.StartProcess(program, std::vector<std::string>{program, seconds}, &error, 0) == 1
             ? 0
             : 1;
}

// oracle-sim: the stand-in for Oracle's sqlplus and rman used by the tests and the demo.
// It is installed under the tools' names in a generated Oracle home and takes its
// personality from the name it was started by. See README.md for the state file.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Session.h"
#include "Tools.h"

namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Usage() {
  fprintf(stderr,
          "usage: sqlplus|rman [arguments]   (installed under those names in an Oracle home)\n"
          "       oracle-sim sqlplus|rman [arguments]\n"
          "The database is read from $ORACLE_HOME/sim/$ORACLE_SID.state.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string mode = BaseName(argc > 0 ? argv[0] : "");
  if (mode != "sqlplus" && mode != "rman") {
    if (args.empty() || (args[0] != "sqlplus" && args[0] != "rman")) return Usage();
    mode = args[0];
    args.erase(args.begin());
  }

  const char* home = std::getenv("ORACLE_HOME");
  if (!home || !*home) {
    // What the real tools say when they cannot find their message files.
    if (mode == "sqlplus") {
      printf("Error 6 initializing SQL*Plus\nSP2-0667: Message file sp1<lang>.msb not found\n"
             "SP2-0750: You may need to set ORACLE_HOME to your Oracle software directory\n");
    } else {
      printf("Message file RMAN<lang>.msb not found\nVerify that ORACLE_HOME is set properly\n");
    }
    fflush(stdout);
    return 1;
  }
  const char* sid = std::getenv("ORACLE_SID");
  sim::Environment env;
  std::string error;
  if (!env.Init(home, sid ? sid : "", &error)) {
    fprintf(stderr, "oracle-sim: %s\n", error.c_str());
    return 96;
  }
  return mode == "sqlplus" ? sim::RunSqlPlus(&env, args) : sim::RunRman(&env, args);
}

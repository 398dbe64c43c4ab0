// The two personalities of the stand-in.
#pragma once

#include <string>
#include <vector>

#include "Session.h"

namespace sim {

// `args` are the program's arguments after argv[0]. Returns the exit code.
int RunSqlPlus(Environment* env, const std::vector<std::string>& args);
int RunRman(Environment* env, const std::vector<std::string>& args);

}  // namespace sim

// Runs a program built with the project (a tool or a test helper) as a real child process,
// without a shell, and hands back its exit code and what it wrote on each stream.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace oratest {

struct ToolResult {
    int exitCode = -1;  // the exit code, 128 + signal when killed, -1 when it could not start
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs argv (argv[0] is a path) with `input` on its standard input, the current environment
// plus `extraEnv` entries ("NAME=value"), and waits for it.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input = "",
                   const std::vector<std::string>& extraEnv = {});

// Starts argv with standard input and output on /dev/null; returns the pid or -1.
pid_t StartQuiet(const std::vector<std::string>& argv);
// Waits for a child started by StartQuiet; the exit code or 128 + signal.
int WaitExit(pid_t pid);

}  // namespace oratest

// Where the build put the programs and data that tests run.
#pragma once

#include <string>

namespace oratest {

std::string BinaryDir();
std::string SourceDir();
// ../shared/testdata beside the checkout: real Oracle tool output.
std::string TestDataDir();
// A helper program built from tests/helpers/<name>.cpp.
std::string HelperPath(const std::string& name);
// A program built from tools/<name>/ (oralib, oracle-sim, cleanup-sim).
std::string ToolPath(const std::string& name);
bool IsRoot();

}  // namespace oratest

#include "TestPaths.h"

#include <unistd.h>

namespace oratest {

std::string BinaryDir() { return ORALIB_BINARY_DIR; }
std::string SourceDir() { return ORALIB_SOURCE_DIR; }
std::string TestDataDir() { return ORALIB_TESTDATA_DIR; }
std::string HelperPath(const std::string& name) { return BinaryDir() + "/tests/helpers/" + name; }
std::string ToolPath(const std::string& name) { return BinaryDir() + "/tools/" + name; }
bool IsRoot() { return geteuid() == 0; }

}  // namespace oratest

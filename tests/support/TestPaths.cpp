#include "TestPaths.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oratest {

std::string BinaryDir() { return ORALIB_BINARY_DIR; }
std::string SourceDir() { return ORALIB_SOURCE_DIR; }

std::string TestDataDir() {
    const char* env = getenv("ORALIB_TESTDATA_DIR");
    if (env == nullptr || *env == '\0') return ORALIB_TESTDATA_DIR;
    const std::string dir = env;
    return dir[0] == '/' ? dir : SourceDir() + "/" + dir;
}

bool HaveTestData() {
    struct stat st;
    return stat((TestDataDir() + "/oracle-output").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NoTestDataMessage() {
    return "no real tool output in " + TestDataDir() +
           "/oracle-output; set ORALIB_TESTDATA_DIR to the folder that holds oracle-output/ "
           "to run this case (tests/samples covers the same rules)";
}

std::string SamplePath(const std::string& relative) { return SourceDir() + "/tests/samples/" + relative; }
std::string HelperPath(const std::string& name) { return BinaryDir() + "/tests/helpers/" + name; }
std::string ToolPath(const std::string& name) { return BinaryDir() + "/tools/" + name; }
bool IsRoot() { return geteuid() == 0; }

}  // namespace oratest

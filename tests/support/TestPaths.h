// Where the build put the programs and data that tests run.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace oratest {

std::string BinaryDir();
std::string SourceDir();
// The folder that holds oracle-output/, real RMAN and SQL*Plus output kept outside the
// repository: the environment variable ORALIB_TESTDATA_DIR when set (absolute, or relative to
// the checkout), else the folder the build was configured with (../shared/testdata beside the
// checkout unless ORALIB_TESTDATA_DIR named another then).
std::string TestDataDir();
// Whether TestDataDir()/oracle-output is there. A clean clone has no such folder; the cases
// that read it skip themselves, the samples in tests/samples cover the same rules.
bool HaveTestData();
// Why a case that needs the real output was skipped, naming the folder and the variable.
std::string NoTestDataMessage();
// The project's own small samples of tool output (tests/samples/<relative>).
std::string SamplePath(const std::string& relative);
// A helper program built from tests/helpers/<name>.cpp.
std::string HelperPath(const std::string& name);
// A program built from tools/<name>/ (oralib, oracle-sim, cleanup-sim).
std::string ToolPath(const std::string& name);
bool IsRoot();

}  // namespace oratest

// First statement of a case (or of SetUp) that reads the real tool output: without it the case
// is reported as skipped, not failed.
#define ORATEST_REQUIRE_TESTDATA()           \
    switch (0)                               \
    case 0:                                  \
    default:                                 \
        if (::oratest::HaveTestData()) {     \
        } else                               \
            GTEST_SKIP() << ::oratest::NoTestDataMessage()

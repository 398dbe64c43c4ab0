// Oracle error lines out of tool output, and the short exit codes of the agent's long codes.

#include "oralib/OraErrors.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestPaths.h"
#include "platform/Log.h"

namespace {

std::string ReadOutput(const std::string& name) {
    std::ifstream in(oratest::TestDataDir() + "/oracle-output/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(GetORAPrefixErrors, SingleErrorLineIsBracketedWithoutItsNewline) {
    EXPECT_EQ("[ORA-01017: invalid username/password; logon denied]",
              GetJPRErrorFromOracleOutput("ORA-01017: invalid username/password; logon denied\n"));
}

TEST(GetORAPrefixErrors, LinesAreTakenWholeInOutputOrder) {
    const std::string output =
        "SQL> connect\n"
        "ERROR:\n"
        "  ORA-28000: the account is locked \r\n"
        "\n"
        "RMAN-06004: ORACLE error from recovery catalog database: ORA-03114: not connected\n"
        "ORA-01034: ORACLE not available";  // no final newline
    std::vector<std::string> errors;
    GetORAPrefixErrors(output, errors, false, nullptr);
    EXPECT_EQ((std::vector<std::string>{
                  "[  ORA-28000: the account is locked \r]",
                  "[RMAN-06004: ORACLE error from recovery catalog database: ORA-03114: not connected]",
                  "[ORA-01034: ORACLE not available]"}),
              errors);
    EXPECT_EQ("[  ORA-28000: the account is locked \r][RMAN-06004: ORACLE error from recovery catalog "
              "database: ORA-03114: not connected][ORA-01034: ORACLE not available]",
              GetJPRErrorFromOracleOutput(output));
}

TEST(GetORAPrefixErrors, OutputWithoutErrors) {
    const std::string output = "SQL*Plus: Release 19.0.0.0.0\n\nConnected.\nSP2-0158: unknown option\n";
    std::vector<std::string> errors;
    GetORAPrefixErrors(output, errors, true, nullptr);
    EXPECT_EQ(std::vector<std::string>{""}, errors);
    errors.clear();
    GetORAPrefixErrors(output, errors, false, nullptr);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(output, GetJPRErrorFromOracleOutput(output));
    EXPECT_EQ("", GetJPRErrorFromOracleOutput(""));
    EXPECT_EQ("ora-1 in lower case\n", GetJPRErrorFromOracleOutput("ora-1 in lower case\n"));
}

TEST(GetORAPrefixErrors, ExclusionsMatchTheBracketedEntry) {
    const std::string output = "ORA-01034: not available\nORA-27101: shared memory realm\nORA-01034: again\n";
    struct Case {
        std::vector<std::string> exclusions;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"ORA-01034"}, {"[ORA-27101: shared memory realm]"}},
        {{"["}, {}},
        {{"realm]"}, {"[ORA-01034: not available]", "[ORA-01034: again]"}},
        {{"ORA-27101", "again"}, {"[ORA-01034: not available]"}},
        {{}, {"[ORA-01034: not available]", "[ORA-27101: shared memory realm]", "[ORA-01034: again]"}},
        {{"no such"}, {"[ORA-01034: not available]", "[ORA-27101: shared memory realm]", "[ORA-01034: again]"}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& e : c.exclusions) trace += "<" + e + ">";
        SCOPED_TRACE(trace);
        std::vector<std::string> exclusions = c.exclusions;
        std::vector<std::string> errors;
        GetORAPrefixErrors(output, errors, false, &exclusions);
        EXPECT_EQ(c.expected, errors);
        errors.clear();
        GetORAPrefixErrors(output, errors, true, &exclusions);
        std::string joined;
        for (const std::string& e : c.expected) joined += e;
        EXPECT_EQ(std::vector<std::string>{joined}, errors);
    }
}

TEST(GetORAPrefixErrors, AppendsToWhatTheListHeld) {
    std::vector<std::string> errors{"first", "second"};
    GetORAPrefixErrors("ORA-1: a\nORA-2: b\n", errors, true, nullptr);
    EXPECT_EQ((std::vector<std::string>{"first[ORA-1: a][ORA-2: b]", "second", ""}), errors);
    GetORAPrefixErrors("ORA-3: c\n", errors, false, nullptr);
    EXPECT_EQ((std::vector<std::string>{"first[ORA-1: a][ORA-2: b]", "second", "", "[ORA-3: c]"}), errors);
}

TEST(GetORAPrefixErrors, RealSqlPlusOutput) {
    ORATEST_REQUIRE_TESTDATA();
    // Logon failure: "ERROR:", the ORA-12545 line with its trailing blank, blank lines.
    EXPECT_EQ("[ORA-12545: Connect failed because target host or object does not exist ]",
              GetJPRErrorFromOracleOutput(ReadOutput("58_sqlplus-error-ora-12545-connect.txt")));
    // The three logon errors each come with the same warning.
    std::vector<std::string> errors;
    GetORAPrefixErrors(ReadOutput("55_sqlplus-ora-01045-ora-01017-ora-28000-conn.txt"), errors, false, nullptr);
    ASSERT_EQ(3u, errors.size());
    EXPECT_EQ(0u, errors[0].find("[ORA-01045: "));
    EXPECT_EQ(0u, errors[1].find("[ORA-01017: "));
    EXPECT_EQ(0u, errors[2].find("[ORA-28000: "));
    // Output without an Oracle error comes back whole.
    const std::string clean = ReadOutput("56_sqlplus-banner-v-database-archivelog-read-write.txt");
    ASSERT_FALSE(clean.empty());
    EXPECT_EQ(clean, GetJPRErrorFromOracleOutput(clean));
}

TEST(GetShortBrowseErrorCode, TableAndPassThrough) {
    struct Case {
        unsigned long code;
        unsigned long expected;
        bool logged;
    };
    const Case cases[] = {
        {0x12000005UL, 81, false}, {ORA_ORACLEHOME_ERROR, 77, false}, {0x12000007UL, 82, false},
        {0x12000008UL, 83, false}, {0x12000009UL, 84, false},        {0x1200000AUL, 85, false},
        {ORA_UNIXUSER_ERROR, 76, false}, {0x1200000DUL, 86, false},  {0x1200000EUL, 87, false},
        {0x1200000FUL, 88, false}, {0x12000010UL, 89, false},        {0x12000097UL, 79, false},
        {0x12000098UL, 80, false}, {0x12000099UL, 78, false},        {0x120000A4UL, 74, false},
        {0x120000A5UL, 75, false},
        {5, 5, false},             {0, 0, false},                    {255, 255, false},
        {256, 256, true},          {0x1200000CUL, 0x1200000CUL, true}, {0x1200009AUL, 0x1200009AUL, true},
        {0x120000A3UL, 0x120000A3UL, true}, {0x12000011UL, 0x12000011UL, true},
        {0xFFFFFFFFFFFFFFFFUL, 0xFFFFFFFFFFFFFFFFUL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ZuCaptureLogSink sink;
        EXPECT_EQ(c.expected, GetShortBrowseErrorCode(c.code));
        const std::string message = "error code [" + std::to_string(c.expected) +
                                    "] not converted to short code. exit code will be inaccurate";
        EXPECT_EQ(c.logged, sink.HasText(message));
        if (c.logged) {
            ASSERT_EQ(1u, sink.Records().size());
            EXPECT_EQ("::GetShortBrowseErrorCode", sink.Records()[0].tag);
        } else {
            EXPECT_TRUE(sink.Records().empty());
        }
    }
}

}  // namespace

// The library's registry, environment and installation-path wrappers.
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "TempRegistry.h"
#include "oralib/OraLib.h"
#include "platform/Log.h"

namespace {

using oratest::TempRegistry;

// Reads a value through ZUPlatformInfo directly rather than through the wrappers under test, so
// the write tests can check what actually landed in a section. "<absent>" marks a missing key, so
// it cannot be confused with a stored empty value.
std::string Read(const char* section, const char* key) {
    std::string value;
    if (!ZUPlatformInfo().getString(section, key, &value)) return "<absent>";
    return value;
}

// The same key is stored in three sections, so each case shows which section the lookup picked.
// With hubnode true, "Hubnode" wins even over an explicit section. Otherwise the given section is
// used, or "OracleAgent" when it is null. The "ignored" default never appears because the key
// exists in every section.
TEST(RegistryItemValue, SectionChoice) {
    TempRegistry reg(false);
    reg.Set("OracleAgent", "K", "agent");
    reg.Set("Hubnode", "K", "hub");
    reg.Set("Custom", "K", "custom");
    struct Case {
        bool hubnode;
        const char* section;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {false, nullptr, "agent"},
        {false, "Custom", "custom"},
        {true, "Custom", "hub"},
        {true, nullptr, "hub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("hubnode=") + (c.hubnode ? "1" : "0") +
                     " section=" + (c.section ? c.section : "null"));
        // The buffer is prefilled with "junk", so a call that returns 0 but writes nothing still
        // fails the string comparison.
        char value[32] = "junk";
        EXPECT_EQ(0,
                  GetRegistryItemValue("K", value, sizeof value, "ignored", c.hubnode, c.section));
        EXPECT_STREQ(c.expected, value);
    }
}

// A missing key and a key that lives only in another section must both return -1 and leave an
// empty string, not the previous contents.
TEST(RegistryItemValue, FailuresLeaveAnEmptyBuffer) {
    TempRegistry reg(false);
    reg.Set("OracleAgent", "present", "abcdef");
    char value[16] = "junk";
    EXPECT_EQ(-1, GetRegistryItemValue("absent", value, sizeof value, nullptr, false));
    EXPECT_STREQ("", value);
    std::strcpy(value, "junk");
    EXPECT_EQ(-1, GetRegistryItemValue("present", value, sizeof value, nullptr, false, "Other"));
    EXPECT_STREQ("", value);
    // A null buffer is rejected even when a nonzero size is passed.
    EXPECT_EQ(-1, GetRegistryItemValue("present", nullptr, 16, nullptr, false));
    std::strcpy(value, "junk");
    // Only the -1 is required here. With size 0 there is no byte to hold even the terminator, so
    // the old contents must survive.
    EXPECT_EQ(-1, GetRegistryItemValue("present", value, 0, nullptr, false));
    EXPECT_STREQ("junk", value) << "a buffer of size 0 may not even get a terminator";
}

// Size 4 against the six-character "abcdef" leaves room for three characters plus the terminator,
// giving "abc". value[4] still holding '#' shows that nothing past the stated size was touched,
// although the array itself is 8 bytes.
TEST(RegistryItemValue, LongValueIsCutToTheBuffer) {
    TempRegistry reg(false);
    reg.Set("OracleAgent", "present", "abcdef");
    char value[8];
    std::memset(value, '#', sizeof value);
    EXPECT_EQ(0, GetRegistryItemValue("present", value, 4, nullptr, false));
    EXPECT_STREQ("abc", value);
    EXPECT_EQ('#', value[4]);
}

// Writes follow the same section rules as reads, so hubnode true sends "hub" to "Hubnode" despite
// the "Custom" argument. The length argument cuts the value: 3 stores "abc", while 0 stores the
// whole "abcdef".
TEST(RegistryItemValue, SetChoosesTheSameSectionAndRefusesEmptyValues) {
    TempRegistry reg(false);
    EXPECT_EQ(0, SetRegistryItemValue("K", "agent", 5, nullptr, false));
    EXPECT_EQ(0, SetRegistryItemValue("K", "hub", 3, nullptr, true, "Custom"));
    EXPECT_EQ(0, SetRegistryItemValue("K", "custom", 6, nullptr, false, "Custom"));
    EXPECT_EQ(0, SetRegistryItemValue("Cut", "abcdef", 3, nullptr, false));
    EXPECT_EQ(0, SetRegistryItemValue("Whole", "abcdef", 0, nullptr, false));
    EXPECT_EQ("agent", Read("OracleAgent", "K"));
    EXPECT_EQ("hub", Read("Hubnode", "K"));
    EXPECT_EQ("custom", Read("Custom", "K"));
    EXPECT_EQ("abc", Read("OracleAgent", "Cut"));
    EXPECT_EQ("abcdef", Read("OracleAgent", "Whole"));

    // An empty or null value is refused before anything is created. The stat on the "Fresh" path
    // under the instance directory must fail afterwards.
    EXPECT_EQ(-1, SetRegistryItemValue("Empty", "", 10, nullptr, false, "Fresh"));
    EXPECT_EQ(-1, SetRegistryItemValue("Null", nullptr, 10, nullptr, false, "Fresh"));
    struct stat st;
    EXPECT_NE(0, stat((reg.InstanceDir() + "/Fresh").c_str(), &st)) << "nothing was written";
    // A key containing a space is refused as well.
    EXPECT_EQ(-1, SetRegistryItemValue("bad key", "v", 1, nullptr, false));
}

// The check looks only in "OracleAgent" or "Hubnode", chosen by the flag. So a key stored under
// "Other" is reported as missing, whatever its value.
TEST(RegistryItemValue, CheckTellsWhetherTheKeyExists) {
    TempRegistry reg(false);
    reg.Set("OracleAgent", "InAgent", "x");
    reg.Set("Hubnode", "InHub", "");
    reg.Set("Other", "InOther", "x");
    EXPECT_TRUE(CheckRegistryItemValue("InAgent", false));
    EXPECT_FALSE(CheckRegistryItemValue("InAgent", true));
    EXPECT_TRUE(CheckRegistryItemValue("InHub", true)) << "an empty value still exists";
    EXPECT_FALSE(CheckRegistryItemValue("InOther", false));
    // A value longer than the scratch buffer still exists.
    reg.Set("OracleAgent", "Long", std::string(500, 'x'));
    // Existence must not depend on whether the 500-character value would fit any internal buffer.
    EXPECT_TRUE(CheckRegistryItemValue("Long", false));
}

// GetRegInt returns the default 17 both when the key is absent and when the stored text is not an
// integer. The "~OracleAgent" lookup is expected to reach the same stored -42. A section name with
// "../", an empty key and a key with a space all make the calls return -1.
TEST(RegistryStringForm, IntegersStringsAndDeletion) {
    TempRegistry reg(false);
    EXPECT_EQ(17, GetRegInt("OracleAgent", "n", 17));
    EXPECT_EQ(0, SetRegInt("OracleAgent", "n", -42));
    EXPECT_EQ(-42, GetRegInt("OracleAgent", "n", 17));
    EXPECT_EQ(-42, GetRegInt("~OracleAgent", "n", 17));
    EXPECT_EQ(0, SetRegString("OracleAgent", "n", "not a number"));
    EXPECT_EQ(17, GetRegInt("OracleAgent", "n", 17));
    EXPECT_EQ("not a number", Read("OracleAgent", "n"));
    EXPECT_EQ(0, DeleteRegistry("OracleAgent", "n"));
    EXPECT_EQ("<absent>", Read("OracleAgent", "n"));
    EXPECT_EQ(-1, SetRegString("../x", "n", "v"));
    EXPECT_EQ(-1, SetRegInt("S", "", 1));
    EXPECT_EQ(-1, DeleteRegistry("S", "a b"));
}

// The return value encodes the outcome. When the size exceeds the value's length, the value and
// its terminator are copied and the length without the terminator comes back: "hello" with size 6
// or 16 returns 5. Otherwise nothing is written and the size needed including the terminator is
// returned: 6 for sizes 5, 1 and 0.
TEST(Environment, GetCopiesOnlyWhatFits) {
    setenv("ORALIB_TEST_VAR", "hello", 1);
    char buffer[16];
    struct Case {
        int size;
        int result;
        const char* content;
    };
    const std::vector<Case> cases = {
        {6, 5, "hello"},  // one byte longer than the value: copied
        {5, 6, "#####"},  // equal to the value's length: nothing copied, size needed
        {1, 6, "#####"}, {0, 6, "#####"}, {16, 5, "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(c.result, GETENVIRONMENTVARIABLE("ORALIB_TEST_VAR", buffer, c.size));
        EXPECT_EQ(0, std::memcmp(c.content, buffer, std::strlen(c.content)));
        // After a copy, bytes 0 to 5 hold "hello" and its terminator, so the untouched check
        // starts at byte 6. When nothing was copied, every byte must still be '#'.
        for (int i = c.result == 5 ? 6 : 0; i < static_cast<int>(sizeof buffer); ++i) {
            ASSERT_EQ('#', buffer[i]) << "byte " << i << " was written";
        }
    }
    // With a null buffer the call still reports the needed size, so callers can size a buffer
    // first.
    EXPECT_EQ(6, GETENVIRONMENTVARIABLE("ORALIB_TEST_VAR", nullptr, 100));
    unsetenv("ORALIB_TEST_VAR");
    std::memset(buffer, '#', sizeof buffer);
    // An unset variable and a null name both return 0 and leave the buffer unwritten.
    EXPECT_EQ(0, GETENVIRONMENTVARIABLE("ORALIB_TEST_VAR", buffer, sizeof buffer));
    EXPECT_EQ('#', buffer[0]);
    EXPECT_EQ(0, GETENVIRONMENTVARIABLE(nullptr, buffer, sizeof buffer));
}

TEST(Environment, SetAndUnset) {
    // Success returns 1 and failure 0. The value may contain '=' and spaces, and an empty value
    // sets an empty variable rather than removing it.
    EXPECT_EQ(1, SETENVIRONMENTVARIABLE("ORALIB_TEST_SET", "a=b c"));
    ASSERT_NE(nullptr, getenv("ORALIB_TEST_SET"));
    EXPECT_STREQ("a=b c", getenv("ORALIB_TEST_SET"));
    EXPECT_EQ(1, SETENVIRONMENTVARIABLE("ORALIB_TEST_SET", ""));
    EXPECT_STREQ("", getenv("ORALIB_TEST_SET"));
    // Empty, '='-containing and null names are refused, as is a null value. The final getenv("A")
    // confirms that the "A=B" attempt did not create a variable named "A".
    EXPECT_EQ(0, SETENVIRONMENTVARIABLE("", "v"));
    EXPECT_EQ(0, SETENVIRONMENTVARIABLE("A=B", "v"));
    EXPECT_EQ(0, SETENVIRONMENTVARIABLE(nullptr, "v"));
    EXPECT_EQ(0, SETENVIRONMENTVARIABLE("ORALIB_TEST_SET", nullptr));
    EXPECT_EQ(nullptr, getenv("A"));

    // Unsetting returns 0 whether the variable existed, was already gone, or the name is null.
    EXPECT_EQ(0, UnsetEnv("ORALIB_TEST_SET"));
    EXPECT_EQ(nullptr, getenv("ORALIB_TEST_SET"));
    EXPECT_EQ(0, UnsetEnv("ORALIB_TEST_SET"));
    EXPECT_EQ(0, UnsetEnv(nullptr));
}

TEST(Environment, ProcessFacts) {
    // GETLASTERROR is expected to report errno as it stands, so setting errno directly is enough
    // to test it.
    errno = EACCES;
    EXPECT_EQ(EACCES, GETLASTERROR());
    EXPECT_EQ(static_cast<unsigned long>(getppid()), GETCURRENTPROCESSID());
    EXPECT_EQ(static_cast<unsigned long>(getpid()), GETCURRENTTHREADID());
}

TEST(InstallationPaths, DirectoriesWithTheirSlash) {
    // A TempRegistry built without the false argument supplies installation paths. Temp and home
    // come back with one trailing slash added, while the log directory comes back exactly as
    // stored.
    TempRegistry reg;
    char buffer[2048];
    ASSERT_EQ(0, GetTarvikBaseTempPath(buffer, sizeof buffer));
    EXPECT_EQ(reg.Temp() + "/", buffer);
    ASSERT_EQ(0, GetTarvikHomeDir(buffer, sizeof buffer));
    EXPECT_EQ(reg.Home() + "/", buffer);
    ASSERT_EQ(0, GetTarvikLogFilesPath(buffer, sizeof buffer));
    EXPECT_EQ(reg.LogDir(), buffer);
}

// A temp path "X/" of length n needs a buffer of n+1 bytes. With exactly n, the call fails and
// clears only the first byte; the loop shows that every later byte is still '#'.
TEST(InstallationPaths, FailuresAndTightBuffers) {
    TempRegistry reg;
    const std::string temp = reg.Temp() + "/";
    std::vector<char> buffer(temp.size() + 8, '#');
    EXPECT_EQ(-1, GetTarvikBaseTempPath(nullptr, 100));
    EXPECT_EQ(-1, GetTarvikBaseTempPath(buffer.data(), static_cast<int>(temp.size())))
        << "no room for the terminator";
    EXPECT_STREQ("", buffer.data());
    for (std::size_t i = 1; i < buffer.size(); ++i) ASSERT_EQ('#', buffer[i]) << i;
    ASSERT_EQ(0, GetTarvikBaseTempPath(buffer.data(), static_cast<int>(temp.size() + 1)));
    EXPECT_EQ(temp, buffer.data());

    const std::string logDir = reg.LogDir();
    EXPECT_EQ(-1, GetTarvikLogFilesPath(buffer.data(), static_cast<int>(logDir.size())));
    EXPECT_STREQ("", buffer.data());

    // Once the three path keys are removed, every path getter fails. The temp getter also clears
    // the "junk" buffer.
    reg.Delete("Base", "dTARVIKTEMPDIR");
    reg.Delete("Base", "dTARVIKHOME");
    reg.Delete("EventManager", "dEVLOGDIR");
    std::strcpy(buffer.data(), "junk");
    EXPECT_EQ(-1, GetTarvikBaseTempPath(buffer.data(), 100));
    EXPECT_STREQ("", buffer.data());
    EXPECT_EQ(-1, GetTarvikHomeDir(buffer.data(), 100));
    EXPECT_EQ(-1, GetTarvikLogFilesPath(buffer.data(), 100));
}

TEST(InstallationPaths, LogPathFollowsTheProcessFocus) {
    TempRegistry reg;
    // A log directory is stored under the "Instance002" instance only. Setting ZuInstanceName
    // makes the lookup use that instance. The variable is removed right after the call, so later
    // tests see the default instance again.
    reg.Set("EventManager", "dEVLOGDIR", "/logs/two", "Instance002");
    setenv("ZuInstanceName", "Instance002", 1);
    char buffer[256];
    EXPECT_EQ(0, GetTarvikLogFilesPath(buffer, sizeof buffer));
    unsetenv("ZuInstanceName");
    EXPECT_STREQ("/logs/two", buffer);
}

// Types 22 and 80 use "OracleAgent" silently. Types 61 and 128 use their own section only when its
// directory exists, and in both outcomes log the probed path once at level 8. Type 3 falls back to
// "OracleAgent" with a level-0 "Default OracleAgent" line.
TEST(SectionName, ByApplicationType) {
    TempRegistry reg(false);
    const std::string sapPath = reg.InstanceDir() + "/OracleSapAgent";
    const std::string dctmPath = reg.InstanceDir() + "/DocumentumMDN";
    struct Case {
        int type;
        bool createFolders;
        const char* section;
        std::string logLine;  // "" for no line at all
        int level;
    };
    const std::vector<Case> cases = {
        {22, true, "OracleAgent", "", 0},
        {80, true, "OracleAgent", "", 0},
        {61, false, "OracleAgent", "sapSection = [" + sapPath + "]", 8},
        {61, true, "OracleSapAgent", "sapSection = [" + sapPath + "]", 8},
        {128, false, "OracleAgent", "dctmSection = [" + dctmPath + "]", 8},
        {128, true, "DocumentumMDN", "dctmSection = [" + dctmPath + "]", 8},
        {3, true, "OracleAgent", "Default OracleAgent", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + (c.createFolders ? " with" : " without") +
                     " folders");
        // Each case starts with both variant directories removed, so a previous case's folders
        // cannot change the result. rmdir failing on a missing directory is harmless.
        rmdir(sapPath.c_str());
        rmdir(dctmPath.c_str());
        if (c.createFolders) {
            // The instance directory may already exist from an earlier case, so EEXIST is accepted
            // as success.
            ASSERT_EQ(0, mkdir(reg.InstanceDir().c_str(), 0755) == 0 || errno == EEXIST ? 0 : -1);
            ASSERT_EQ(0, mkdir(sapPath.c_str(), 0755));
            ASSERT_EQ(0, mkdir(dctmPath.c_str(), 0755));
        }
        ZuCaptureLogSink sink;
        EXPECT_EQ(c.section, GetSectionName(c.type));
        const auto records = sink.Records();
        if (c.logLine.empty()) {
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(1u, records.size());
            EXPECT_EQ("::GetSectionName", records[0].tag);
            EXPECT_EQ(c.logLine, records[0].text);
            EXPECT_EQ(c.level, records[0].level);
        }
    }
}

// Absent, empty, non-numeric and out-of-range values all return false and leave jobId at 5. Twenty
// nines exceed the long long maximum of 9223372036854775807.
TEST(SyncJobId, StoredAndReadBack) {
    TempRegistry reg(false);
    long long jobId = 5;
    EXPECT_FALSE(GetSyncJobIDFromReg(jobId, 22)) << "absent";
    EXPECT_EQ(5, jobId);

    reg.Set("OracleAgent", "nSyncRstJobID", "");
    EXPECT_FALSE(GetSyncJobIDFromReg(jobId, 22)) << "empty";
    EXPECT_EQ(5, jobId);

    reg.Set("OracleAgent", "nSyncRstJobID", "not a job");
    EXPECT_FALSE(GetSyncJobIDFromReg(jobId, 22)) << "not a number";
    EXPECT_EQ(5, jobId);

    reg.Set("OracleAgent", "nSyncRstJobID", "99999999999999999999");
    EXPECT_FALSE(GetSyncJobIDFromReg(jobId, 22)) << "out of range";
    EXPECT_EQ(5, jobId);

    {
        ZuCaptureLogSink sink;
        // The long long maximum round-trips as decimal text. The save also logs the value in
        // brackets under the "::SaveSyncJobIDToReg" tag.
        EXPECT_TRUE(SaveSyncJobIDToReg(9223372036854775807LL, 80));
        EXPECT_TRUE(sink.HasText("[9223372036854775807]"));
        EXPECT_EQ("::SaveSyncJobIDToReg", sink.Records().at(0).tag);
    }
    EXPECT_EQ("9223372036854775807", Read("OracleAgent", "nSyncRstJobID"));
    EXPECT_TRUE(GetSyncJobIDFromReg(jobId, 22));
    EXPECT_EQ(9223372036854775807LL, jobId);

    // Saving under type 22 and reading under type 80 works because both resolve to "OracleAgent".
    EXPECT_TRUE(SaveSyncJobIDToReg(-12, 22));
    EXPECT_TRUE(GetSyncJobIDFromReg(jobId, 80));
    EXPECT_EQ(-12, jobId);
}

TEST(SyncJobId, FollowsTheVariantSection) {
    TempRegistry reg(false);
    // With the "OracleSapAgent" directory present, type 61 writes to that section. Type 22, which
    // reads "OracleAgent", then finds nothing.
    ASSERT_EQ(0, mkdir(reg.InstanceDir().c_str(), 0755));
    ASSERT_EQ(0, mkdir((reg.InstanceDir() + "/OracleSapAgent").c_str(), 0755));
    EXPECT_TRUE(SaveSyncJobIDToReg(77, 61));
    EXPECT_EQ("77", Read("OracleSapAgent", "nSyncRstJobID"));
    EXPECT_EQ("<absent>", Read("OracleAgent", "nSyncRstJobID"));
    long long jobId = 0;
    EXPECT_FALSE(GetSyncJobIDFromReg(jobId, 22));
    EXPECT_TRUE(GetSyncJobIDFromReg(jobId, 61));
    EXPECT_EQ(77, jobId);
}

TEST(TempScriptName, Defaults) {
    TempRegistry reg;
    // With id 0 and empty parts, the name is "<temp>/script_<seconds>.sh". The two time() readings
    // bracket the stamp, so a second boundary during the call cannot fail the test.
    const unsigned long before = static_cast<unsigned long>(time(nullptr));
    const std::string name = GetTarvikTempFileScriptName(0, "", "");
    const unsigned long after = static_cast<unsigned long>(time(nullptr));
    const std::string head = reg.Temp() + "/script_";
    ASSERT_EQ(head, name.substr(0, head.size())) << name;
    ASSERT_EQ(".sh", name.substr(name.size() - 3));
    const unsigned long stamp = std::stoul(name.substr(head.size(), name.size() - head.size() - 3));
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);
}

TEST(TempScriptName, GivenParts) {
    TempRegistry reg;
    // The name is built as "<temp>/<prefix>_<id>.<ext>", and the largest unsigned long appears in
    // full. A '/' inside a part becomes '_', so "../../etc/passwd" turns into ".._.._etc_passwd".
    EXPECT_EQ(reg.Temp() + "/rman_1234.rcv", GetTarvikTempFileScriptName(1234, "rman", "rcv"));
    EXPECT_EQ(reg.Temp() + "/script_18446744073709551615.sql",
              GetTarvikTempFileScriptName(18446744073709551615UL, "", "sql"));
    // A part may not lead out of the temporary directory.
    EXPECT_EQ(reg.Temp() + "/.._.._etc_passwd_1.x_y",
              GetTarvikTempFileScriptName(1, "../../etc/passwd", "x/y"));
    // A temporary directory given with its own trailing slash loses exactly that one.
    reg.Set("Base", "dTARVIKTEMPDIR", "/tmp/zu/");
    EXPECT_EQ("/tmp/zu//a_5.sh", GetTarvikTempFileScriptName(5, "a", ""));
}

TEST(TempScriptName, NoTemporaryDirectory) {
    // TempRegistry(false) provides no temp directory. The call then returns an empty string and
    // emits exactly one structured record at level -1, tagged with the function's full signature.
    TempRegistry reg(false);
    ZuCaptureLogSink sink;
    EXPECT_EQ("", GetTarvikTempFileScriptName(1, "p", "e"));
    const auto records = sink.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(ZU_LOG_STRUCTURED, records[0].channel);
    EXPECT_EQ(-1, records[0].level);
    EXPECT_EQ("Failed to get Tempfile path", records[0].text);
    EXPECT_EQ(
        "const string GetTarvikTempFileScriptName(long unsigned int, const string&, const string&)",
        records[0].tag);
}

}  // namespace

// The example program examples/plain-names, run as a real process: it loads liboralib.so by
// path, finds the plain C names with dlsym and calls them against a sandbox installation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RunTool.h"
#include "Sandbox.h"
#include "TempRegistry.h"
#include "TestPaths.h"
#include "oralib/OraLib.h"

namespace {

using oratest::RunTool;
using oratest::ToolResult;

std::string Example() {
    return oratest::BinaryDir() + "/examples/plain-names";
}
std::string OraLibPath() {
    return oratest::BinaryDir() + "/oralib/liboralib.so";
}

ToolResult RunExample(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Example()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv);
}

// Whether the tree declares each plain name yet: the program must find exactly those.
#if __has_include("oralib/Qualification.h")
constexpr bool kHasQualification = true;
#else
constexpr bool kHasQualification = false;
#endif
#if __has_include("oralib/CloneCleanup.h")
constexpr bool kHasCloneCleanup = true;
#else
constexpr bool kHasCloneCleanup = false;
#endif

// The lookup lines for a library that exports the declared names (or none at all).
std::string Lookups(bool library) {
    const struct {
        const char* name;
        bool declared;
    } names[] = {{"CheckIfSubclientQualifyForBackup", kHasQualification},
                 {"CheckIfRACNodeActive", kHasQualification},
                 {"oscSweepCheck", true},
                 {"shutDownOracleDatabase", kHasCloneCleanup}};
    std::string out;
    for (const auto& n : names) {
        std::string padded = n.name;
        padded.resize(34, ' ');
        out += "  " + padded + (library && n.declared ? "found\n" : "not exported\n");
    }
    return out;
}

TEST(PlainNames, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, "plain-names: the first argument is the library's path\n"},
        {{"--app", "3"}, "plain-names: the first argument is the library's path\n"},
        {{"lib.so", "--bogus", "1"}, "plain-names: unknown option --bogus\n"},
        {{"lib.so", "--app"}, "plain-names: option --app needs a value\n"},
        {{"lib.so", "--app", "3x"}, "plain-names: option --app needs a whole number, not '3x'\n"},
        {{"lib.so", "--app", "-3"}, "plain-names: option --app needs a whole number, not '-3'\n"},
        {{"lib.so", "--ma-client", "4"}, "plain-names: --ma-client and --sweep-app go together\n"},
        {{"lib.so", "--clone-id", "7", "--clone-sid", "CLN"},
         "plain-names: --clone-id needs --clone-client\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        ToolResult r = RunExample(c.args);
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(c.err + "Try 'plain-names --help'.\n", r.err);
    }
    ToolResult help = RunExample({"--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(0u, help.out.find("Usage: plain-names LIBRARY [options]\n"));
}

TEST(PlainNames, ReportsALibraryThatCannotBeLoadedOrLacksTheNames) {
    const std::string notElf = oratest::SourceDir() + "/CMakeLists.txt";
    ToolResult bad = RunExample({notElf});
    EXPECT_EQ(1, bad.exitCode);
    EXPECT_EQ(0u, bad.out.find("cannot load " + notElf + ": ")) << bad.out;

    // The platform library loads fine but has none of the names.
    const std::string platform = oratest::BinaryDir() + "/platform/libzuplatform.so";
    ToolResult other = RunExample({platform, "--app", "1", "--rac-app", "1"});
    EXPECT_EQ(1, other.exitCode);
    EXPECT_EQ("loaded " + platform + "\n" + Lookups(false), other.out);
}

TEST(PlainNames, CallsEachNameThroughDlsym) {
    oratest::Sandbox sb;
    const unsigned long ma = sb.AddClient("ma1");
    const auto sub = sb.AddOracleSubclient(oratest::OracleSetup("ORCL").Password("pw"));
    const unsigned long mp = sb.AddMountPath(ma);
    sb.MapMountPath(sub.app, mp);
    sb.WriteFile(sb.LogBackupFolder(sub.app, mp) + "/1_17_1120.arc", "redo");
    const unsigned long emptyMa = sb.AddClient("ma2");
    const std::string missing = "999";

    std::vector<std::string> args = {OraLibPath(),       "--app",       missing,
                                     "--rac-app",        missing,       "--ma-client",
                                     std::to_string(ma), "--sweep-app", std::to_string(sub.app)};
    ToolResult r = RunExample(args);
    std::string expected =
        "loaded " + OraLibPath() + " (liboralib " + OraLibVersion() + ")\n" + Lookups(true);
    if (kHasQualification) {
        expected +=
            "CheckIfSubclientQualifyForBackup(app 999, log threshold 0, disk threshold 0%) "
            "returned "
            "-1: no decision: the instance could not be read or its database is not open in "
            "ARCHIVELOG mode\n"
            "CheckIfRACNodeActive(app 999) returned 0: the database of this node is not open, or "
            "the instance could not be read\n";
    }
    expected += "oscSweepCheck(media agent " + std::to_string(ma) + ", app " +
                std::to_string(sub.app) +
                ") returned 0: log backups found on its mount paths, a sweep job is due\n";
    EXPECT_EQ(expected, r.out) << r.err;
    EXPECT_EQ(kHasQualification && kHasCloneCleanup ? 0 : 1, r.exitCode);

    ToolResult none = RunExample({OraLibPath(), "--ma-client", std::to_string(emptyMa),
                                  "--sweep-app", std::to_string(sub.app)});
    EXPECT_NE(std::string::npos,
              none.out.find("oscSweepCheck(media agent " + std::to_string(emptyMa) + ", app " +
                            std::to_string(sub.app) +
                            ") returned -1: no log backups found, no sweep job\n"))
        << none.out;
}

#if __has_include("oralib/CloneCleanup.h")
TEST(PlainNames, CloneCleanupWithoutTheCleanupProgramFails) {
    oratest::Sandbox sb;
    const unsigned long client = sb.AddClient("clonehost");
    // No <dTARVIKHOME>/Modulon/ZaVivArize in the sandbox: the clean-up cannot be started.
    ToolResult r = RunExample({OraLibPath(), "--clone-id", "41", "--clone-client",
                               std::to_string(client), "--clone-sid", "CLN1", "--clone-home",
                               "/u01/app/oracle/product/19c", "--clone-user", "oracle",
                               "--clone-host", "clonehost.example.com", "--source-instance", "5"});
    EXPECT_NE(std::string::npos,
              r.out.find("shutDownOracleDatabase(snapshot 41, clone CLN1 on client " +
                         std::to_string(client) + ") returned -1: the clean-up could not be run\n"))
        << r.out << r.err;
}

TEST(PlainNames, CloneCleanupThroughTheStandIn) {
    oratest::Sandbox sb;
    sb.SetRegistry("Base", "nZUNETTIMEOUTUNITMS", "5");  // a failed connect ends in seconds
    const unsigned long client = sb.AddClient("clonehost");
    const std::string modulon = sb.InstallDir() + "/Modulon";
    ASSERT_EQ(0, mkdir(modulon.c_str(), 0755));
    ASSERT_EQ(0,
              symlink(oratest::ToolPath("cleanup-sim").c_str(), (modulon + "/ZaVivArize").c_str()));
    const std::string record = sb.Path("sim-record.txt");
    ToolResult r = RunTool(
        {Example(), OraLibPath(), "--clone-id", "42", "--clone-client", std::to_string(client),
         "--clone-sid", "CLN1", "--clone-home", "/u01/app/oracle/product/19c", "--clone-user",
         "oracle", "--clone-host", "clonehost.example.com", "--source-instance", "5",
         "--staging-path", "/stage/cln1"},
        "", {"ZU_CLEANUP_SIM_RECORD=" + record, "ZU_CLEANUP_SIM_EXIT=3"});
    EXPECT_NE(std::string::npos,
              r.out.find("shutDownOracleDatabase(snapshot 42, clone CLN1 on client " +
                         std::to_string(client) +
                         ") returned 3: the clean-up process ended with status 3\n"))
        << r.out << r.err;
    const std::string rec = oratest::ReadFile(record);
    for (const std::string& line :
         {std::string("connected OraDBCleanup.42\n"), std::string("arg -osid\narg CLN1\n"),
          std::string("arg -cn\narg clonehost\n"), std::string("snapshot.snapId 42\n"),
          std::string("snapshot.metadata 38 clone CLN1\n"), std::string("exit 3\n")}) {
        EXPECT_NE(std::string::npos, rec.find(line)) << line << "\nin the record:\n" << rec;
    }
}
#endif

}  // namespace

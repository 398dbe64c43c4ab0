// The oralib command-line tool, run as a real program: dispatch, help, exit codes, the JSON
// convention and the registry, environment, path, section and sync job commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "RunTool.h"
#include "Sandbox.h"
#include "TempRegistry.h"
#include "TestPaths.h"

namespace {

using oratest::RunTool;
using oratest::TempRegistry;
using oratest::ToolResult;

ToolResult Cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {oratest::ToolPath("oralib")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, "", env);
}

TEST(OralibCli, HelpAndDispatch) {
    ToolResult help = Cli({"--help"});
    EXPECT_EQ(0, help.exitCode);
    for (const char* command : {"  env ", "  paths ", "  registry ", "  section ", "  syncjob "}) {
        EXPECT_NE(std::string::npos, help.out.find(command)) << command;
    }
    EXPECT_EQ("", help.err);

    ToolResult none = Cli({});
    EXPECT_EQ(2, none.exitCode);
    EXPECT_EQ("", none.out);
    EXPECT_EQ(0u, none.err.find("Usage: oralib [--json] COMMAND")) << none.err;

    ToolResult unknown = Cli({"frobnicate", "x"});
    EXPECT_EQ(2, unknown.exitCode);
    EXPECT_EQ("oralib: unknown command 'frobnicate'\nTry 'oralib --help'.\n", unknown.err);

    ToolResult commandHelp = Cli({"section", "--help"});
    EXPECT_EQ(0, commandHelp.exitCode);
    EXPECT_EQ(0u, commandHelp.out.find("Usage: oralib section --app-type N\n"));

    ToolResult version = Cli({"--version"});
    EXPECT_EQ(0, version.exitCode);
    EXPECT_EQ("oralib 1.0.0\n", version.out);
}

TEST(OralibCli, UsageErrorsExitTwo) {
    TempRegistry reg;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"registry"}, "oralib registry: missing action (get, set or delete)\n"},
        {{"registry", "get"}, "oralib registry: get takes exactly one KEY\n"},
        {{"registry", "set", "k"}, "oralib registry: set takes KEY and VALUE\n"},
        {{"registry", "get", "k", "--bogus"}, "oralib registry: unknown option --bogus\n"},
        {{"registry", "get", "k", "--section"},
         "oralib registry: option --section needs a value\n"},
        {{"registry", "fetch", "k"}, "oralib registry: unknown action 'fetch'\n"},
        {{"section"}, "oralib section: --app-type is required\n"},
        {{"section", "--app-type", "6x"}, "oralib section: --app-type needs a whole number\n"},
        {{"env", "get", "--size", "-1", "X"},
         "oralib env: --size needs a number from 0 to 1048576\n"},
        {{"paths", "extra"}, "oralib paths: unexpected argument 'extra'\n"},
        {{"syncjob", "save", "--app-type", "22", "12a"},
         "oralib syncjob: save takes one JOBID, a whole number\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        ToolResult r = Cli(c.args);
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ("", r.out);
        const std::string command = c.args[0];
        EXPECT_EQ(c.err + "Try 'oralib " + command + " --help'.\n", r.err);
    }
}

TEST(OralibCli, RegistryRoundTrip) {
    TempRegistry reg(false);
    ToolResult set = Cli({"registry", "set", "NLS_LANG", "American_America.AL32UTF8"});
    ASSERT_EQ(0, set.exitCode) << set.err;
    EXPECT_EQ("OracleAgent/NLS_LANG = American_America.AL32UTF8\n", set.out);

    ToolResult get = Cli({"registry", "get", "NLS_LANG"});
    EXPECT_EQ(0, get.exitCode);
    EXPECT_EQ("American_America.AL32UTF8\n", get.out);

    ToolResult hub = Cli({"registry", "set", "--section", "Custom", "--hubnode", "k", "v"});
    EXPECT_EQ("Hubnode/k = v\n", hub.out);
    EXPECT_EQ("v\n", Cli({"registry", "get", "--hubnode", "k"}).out);
    EXPECT_EQ(1, Cli({"registry", "get", "--section", "Custom", "k"}).exitCode);

    ToolResult del = Cli({"registry", "delete", "NLS_LANG"});
    EXPECT_EQ(0, del.exitCode);
    EXPECT_EQ("deleted OracleAgent/NLS_LANG\n", del.out);
    ToolResult gone = Cli({"registry", "get", "NLS_LANG"});
    EXPECT_EQ(1, gone.exitCode);
    EXPECT_EQ("", gone.out);
    EXPECT_EQ("oralib registry: key 'NLS_LANG' not found in section 'OracleAgent'\n", gone.err);

    ToolResult empty = Cli({"registry", "set", "k", ""});
    EXPECT_EQ(3, empty.exitCode);
    EXPECT_EQ("oralib registry: refused to store an empty value for 'k'\n", empty.err);
    ToolResult bad = Cli({"registry", "set", "--section", "../out", "k", "v"});
    EXPECT_EQ(3, bad.exitCode);
    EXPECT_EQ("oralib registry: could not store 'k' in section '../out'\n", bad.err);
}

TEST(OralibCli, JsonOutputIsOneValidObject) {
    TempRegistry reg(false);
    const std::string odd = "quote\" back\\ tab\t nl\n ctl\x01 utf8 \xc3\xa9 stray \xff";
    ASSERT_EQ(0, Cli({"registry", "set", "odd", odd}).exitCode);
    ToolResult get = Cli({"--json", "registry", "get", "odd"});
    EXPECT_EQ(0, get.exitCode);
    EXPECT_EQ(
        "{\"section\":\"OracleAgent\",\"key\":\"odd\",\"found\":true,"
        "\"value\":\"quote\\\" back\\\\ tab\\t nl\\n ctl\\u0001 utf8 \xc3\xa9 stray \\u00ff\"}\n",
        get.out);
    ToolResult absent = Cli({"registry", "get", "--json", "missing"});
    EXPECT_EQ(1, absent.exitCode);
    EXPECT_EQ("{\"section\":\"OracleAgent\",\"key\":\"missing\",\"found\":false}\n", absent.out);
    EXPECT_EQ("", absent.err);
    ToolResult literal = Cli({"registry", "set", "--", "k2", "--json"});
    EXPECT_EQ(0, literal.exitCode);
    EXPECT_EQ("OracleAgent/k2 = --json\n", literal.out) << "after -- nothing is an option";
}

TEST(OralibCli, EnvironmentSizeRule) {
    const std::vector<std::string> env = {"ORALIB_CLI_VAR=hello"};
    struct Case {
        std::string size;
        std::string out;
    };
    for (const auto& c : std::vector<Case>{{"6", "result 5 copied \"hello\"\n"},
                                           {"5", "result 6 nothing copied\n"},
                                           {"0", "result 6 nothing copied\n"}}) {
        SCOPED_TRACE("size " + c.size);
        ToolResult r = Cli({"env", "get", "--size", c.size, "ORALIB_CLI_VAR"}, env);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(c.out, r.out);
    }
    EXPECT_EQ("{\"name\":\"ORALIB_CLI_VAR\",\"size\":5,\"result\":6,\"copied\":false}\n",
              Cli({"--json", "env", "get", "--size", "5", "ORALIB_CLI_VAR"}, env).out);
    EXPECT_EQ("hello\n", Cli({"env", "get", "ORALIB_CLI_VAR"}, env).out);

    ToolResult unset = Cli({"env", "get", "ORALIB_CLI_UNSET_VAR"});
    EXPECT_EQ(1, unset.exitCode);
    EXPECT_EQ("oralib env: ORALIB_CLI_UNSET_VAR is not set\n", unset.err);

    EXPECT_EQ("NEWVAR=a b\n", Cli({"env", "set", "NEWVAR", "a b"}).out);
    EXPECT_EQ("ORALIB_CLI_VAR is not set\n", Cli({"env", "unset", "ORALIB_CLI_VAR"}, env).out);
    ToolResult badName = Cli({"env", "set", "A=B", "v"});
    EXPECT_EQ(3, badName.exitCode);
    EXPECT_EQ("oralib env: could not set A=B (result 0)\n", badName.err);
}

TEST(OralibCli, Paths) {
    TempRegistry reg;
    ToolResult r = Cli({"paths", "--time", "1234", "--prefix", "rman", "--ext", "rcv"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("temp    " + reg.Temp() + "/\nhome    " + reg.Home() + "/\nlogs    " + reg.LogDir() +
                  "\nscript  " + reg.Temp() + "/rman_1234.rcv\n",
              r.out);
    ToolResult json = Cli({"paths", "--json", "--time", "7"});
    EXPECT_EQ("{\"temp\":\"" + reg.Temp() + "/\",\"home\":\"" + reg.Home() + "/\",\"logs\":\"" +
                  reg.LogDir() + "\",\"script\":\"" + reg.Temp() + "/script_7.sh\"}\n",
              json.out);

    reg.Delete("Base", "dTARVIKTEMPDIR");
    ToolResult missing = Cli({"paths", "--json", "--time", "7"});
    EXPECT_EQ(1, missing.exitCode);
    EXPECT_EQ("{\"temp\":null,\"home\":\"" + reg.Home() + "/\",\"logs\":\"" + reg.LogDir() +
                  "\",\"script\":null}\n",
              missing.out);
    // The failed script name left its error record in the tool's log file.
    EXPECT_NE(std::string::npos,
              oratest::ReadFile(reg.LogDir() + "/oralib.log")
                  .find(" W-1 const string GetTarvikTempFileScriptName(long unsigned int, const "
                        "string&, const string&):"));
}

TEST(OralibCli, SectionAndSyncJob) {
    TempRegistry reg(false);
    EXPECT_EQ("OracleAgent\n", Cli({"section", "--app-type", "61"}).out);
    ASSERT_EQ(0, mkdir(reg.InstanceDir().c_str(), 0755));
    ASSERT_EQ(0, mkdir((reg.InstanceDir() + "/OracleSapAgent").c_str(), 0755));
    EXPECT_EQ("OracleSapAgent\n", Cli({"section", "--app-type=61"}).out);
    EXPECT_EQ("{\"appType\":128,\"section\":\"OracleAgent\"}\n",
              Cli({"--json", "section", "--app-type", "128"}).out);

    ToolResult none = Cli({"syncjob", "get", "--app-type", "61"});
    EXPECT_EQ(1, none.exitCode);
    EXPECT_EQ("oralib syncjob: no job id stored in section 'OracleSapAgent'\n", none.err);
    ToolResult save = Cli({"syncjob", "save", "--app-type", "61", "-42"});
    EXPECT_EQ(0, save.exitCode);
    EXPECT_EQ("saved -42 in OracleSapAgent\n", save.out);
    EXPECT_EQ("{\"section\":\"OracleSapAgent\",\"found\":true,\"jobId\":-42}\n",
              Cli({"syncjob", "get", "--app-type", "61", "--json"}).out);
    EXPECT_EQ(1, Cli({"syncjob", "get", "--app-type", "22"}).exitCode);
}

// sweep-check looks first: without --apply it names the mount path it would unmap and what it
// would remove, and changes nothing; --apply does what the agent's check does.
TEST(OralibCli, SweepCheckLooksFirstAndActsOnlyWithApply) {
    oratest::Sandbox sb;
    const auto ids = sb.AddOracleSubclient(oratest::OracleSetup("SWP"));
    const unsigned long ma = sb.AddClient("ma-sweep");
    const unsigned long mp = sb.AddMountPath(ma);
    sb.MapMountPath(ids.app, mp, 1);  // inactive
    const std::string folder = sb.LogBackupFolder(ids.app, mp);
    sb.WriteFile(folder + "/piece.tmp", "unfinished");
    const std::vector<std::string> args = {"sweep-check", "--ma-client", std::to_string(ma), "--app",
                                           std::to_string(ids.app)};
    struct stat st;

    ToolResult r = Cli(args);
    EXPECT_EQ(1, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("would unmap mount path " + std::to_string(mp) + ": " + folder +
                                            " (would remove 1 entry and the folder)\n  would remove piece.tmp\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("nothing changed; run with --apply")) << r.out;
    EXPECT_TRUE(sb.IsMapped(ids.app, mp)) << "looking unmapped the mount path";
    EXPECT_EQ(0, ::stat((folder + "/piece.tmp").c_str(), &st)) << "looking removed a file";

    std::vector<std::string> json = args;
    json.insert(json.begin(), "--json");
    r = Cli(json);
    EXPECT_NE(std::string::npos, r.out.find("\"applied\":false")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\"removals\":[\"piece.tmp\"]")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\"unmapped\":[]")) << r.out;
    EXPECT_TRUE(sb.IsMapped(ids.app, mp));

    std::vector<std::string> apply = args;
    apply.push_back("--apply");
    r = Cli(apply);
    EXPECT_EQ(1, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("unmapped mount path " + std::to_string(mp) + ": " + folder + " (folder deleted)"))
        << r.out;
    EXPECT_FALSE(sb.IsMapped(ids.app, mp));
    EXPECT_NE(0, ::stat(folder.c_str(), &st));
}

}  // namespace

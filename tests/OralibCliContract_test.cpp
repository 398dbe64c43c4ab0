// What every subcommand of the oralib tool promises, checked through the real binary for each
// command that "oralib --help" lists: its own --help, the same exit codes (0 yes, 1 no,
// 2 usage error, 3 could not do its work), the same messages for bad arguments, and exactly
// one valid JSON object on standard output with --json.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RunTool.h"
#include "Sandbox.h"
#include "TempRegistry.h"
#include "TestPaths.h"

namespace {

using oratest::RunTool;
using oratest::ToolResult;

ToolResult Cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {oratest::ToolPath("oralib")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv);
}

std::string Line(const std::vector<std::string>& args) {
    std::string out = "oralib";
    for (const auto& a : args) out += " " + a;
    return out;
}

// A strict JSON reader (RFC 8259) that only says whether the text is one value.
class JsonChecker {
  public:
    explicit JsonChecker(const std::string& text) : m_s(text) {}

    // True when the whole text is one JSON object (blanks around it allowed).
    bool IsOneObject() {
        Blanks();
        if (Peek() != '{' || !Value()) return false;
        Blanks();
        return m_i == m_s.size();
    }

  private:
    char Peek() const { return m_i < m_s.size() ? m_s[m_i] : '\0'; }
    void Blanks() {
        while (m_i < m_s.size() &&
               (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
            ++m_i;
    }
    bool Literal(const char* word) {
        const std::string w = word;
        if (m_s.compare(m_i, w.size(), w) != 0) return false;
        m_i += w.size();
        return true;
    }
    bool String() {
        if (Peek() != '"') return false;
        for (++m_i; m_i < m_s.size(); ++m_i) {
            const unsigned char c = static_cast<unsigned char>(m_s[m_i]);
            if (c == '"') {
                ++m_i;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                const char e = m_i + 1 < m_s.size() ? m_s[++m_i] : '\0';
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k) {
                        if (m_i + 1 >= m_s.size() ||
                            !std::isxdigit(static_cast<unsigned char>(m_s[++m_i])))
                            return false;
                    }
                } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos || e == '\0') {
                    return false;
                }
            }
        }
        return false;
    }
    bool Number() {
        const size_t start = m_i;
        if (Peek() == '-') ++m_i;
        if (Peek() == '0') {
            ++m_i;
        } else if (std::isdigit(static_cast<unsigned char>(Peek()))) {
            while (std::isdigit(static_cast<unsigned char>(Peek()))) ++m_i;
        } else {
            return false;
        }
        if (Peek() == '.') {
            ++m_i;
            if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
            while (std::isdigit(static_cast<unsigned char>(Peek()))) ++m_i;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++m_i;
            if (Peek() == '+' || Peek() == '-') ++m_i;
            if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
            while (std::isdigit(static_cast<unsigned char>(Peek()))) ++m_i;
        }
        return m_i > start;
    }
    bool Value() {
        if (++m_depth > 64) return false;
        Blanks();
        bool ok = false;
        switch (Peek()) {
            case '{':
                ok = Members('}', true);
                break;
            case '[':
                ok = Members(']', false);
                break;
            case '"':
                ok = String();
                break;
            case 't':
                ok = Literal("true");
                break;
            case 'f':
                ok = Literal("false");
                break;
            case 'n':
                ok = Literal("null");
                break;
            default:
                ok = Number();
        }
        --m_depth;
        return ok;
    }
    bool Members(char close, bool object) {
        ++m_i;
        Blanks();
        if (Peek() == close) {
            ++m_i;
            return true;
        }
        for (;;) {
            Blanks();
            if (object) {
                if (!String()) return false;
                Blanks();
                if (Peek() != ':') return false;
                ++m_i;
            }
            if (!Value()) return false;
            Blanks();
            if (Peek() == close) {
                ++m_i;
                return true;
            }
            if (Peek() != ',') return false;
            ++m_i;
        }
    }

    const std::string& m_s;
    size_t m_i = 0;
    int m_depth = 0;
};

bool IsOneJsonObjectLine(const std::string& out) {
    return !out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1 &&
           JsonChecker(out).IsOneObject();
}

// The commands "oralib --help" lists, in its order.
std::vector<std::string> ListedCommands() {
    const ToolResult help = Cli({"--help"});
    std::vector<std::string> names;
    std::istringstream in(help.out);
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
        if (line == "Commands:") {
            inList = true;
        } else if (inList && line.empty()) {
            break;
        } else if (inList && line.compare(0, 2, "  ") == 0) {
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return names;
}

TEST(JsonChecker, AcceptsOnlyOneObject) {
    struct Case {
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"{}", true},
        {"{\"a\":1,\"b\":[true,false,null,-0.5e3,\"x\\u00e9\\n\"],\"c\":{}}", true},
        {" {\"a\":\"\\\"\"} ", true},
        {"[]", false},
        {"{\"a\":1}{\"b\":2}", false},
        {"{\"a\":01}", false},
        {"{\"a\":\"tab\there\"}", false},
        {"{\"a\":\"\\x41\"}", false},
        {"{\"a\":1,}", false},
        {"{a:1}", false},
        {"{\"a\":tru}", false},
        {"{\"a\":\"open}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.ok, JsonChecker(c.text).IsOneObject());
    }
}

TEST(OralibCliContract, HelpListsTheCommandsAndTheExitCodes) {
    const ToolResult help = Cli({"--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ("", help.err);
    EXPECT_NE(
        std::string::npos,
        help.out.find("Exit codes (every command):\n"
                      "  0  success; the answer is yes\n"
                      "  1  the answer is no (absent, not due, an error found, a check failed)\n"
                      "  2  usage error (unknown command or option, missing or bad argument)\n"
                      "  3  the command could not do its work (unreadable input, refused "
                      "value, no decision)\n"))
        << help.out;
    const std::vector<std::string> listed = ListedCommands();
    const std::set<std::string> names(listed.begin(), listed.end());
    for (const char* expected : {"env", "ora-errors", "paths", "piece-format", "registry",
                                 "rman-classify", "section", "sweep-check", "syncjob"}) {
        EXPECT_TRUE(names.count(expected)) << expected;
    }
#if __has_include("oralib/Qualification.h")
    EXPECT_TRUE(names.count("qualify"));
#endif
#if __has_include("oralib/DbProbes.h")
    EXPECT_TRUE(names.count("probe"));
#endif
}

TEST(OralibCliContract, EveryCommandHasItsOwnHelp) {
    const std::vector<std::string> commands = ListedCommands();
    ASSERT_FALSE(commands.empty());
    for (const std::string& command : commands) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{command, "--help"},
                                                     {command, "-h"},
                                                     {"--json", command, "--help"}}) {
            SCOPED_TRACE(Line(args));
            const ToolResult r = Cli(args);
            EXPECT_EQ(0, r.exitCode);
            EXPECT_EQ("", r.err);
            EXPECT_EQ(0u, r.out.find("Usage: oralib " + command + " ")) << r.out;
            EXPECT_EQ('\n', r.out.empty() ? '\0' : r.out.back());
        }
    }
}

TEST(OralibCliContract, EveryCommandRefusesAnUnknownOptionTheSameWay) {
    oratest::TempRegistry reg;
    for (const std::string& command : ListedCommands()) {
        for (const bool json : {false, true}) {
            std::vector<std::string> args = {command, "--no-such-option"};
            if (json) args.insert(args.begin(), "--json");
            SCOPED_TRACE(Line(args));
            const ToolResult r = Cli(args);
            EXPECT_EQ(2, r.exitCode);
            EXPECT_EQ("", r.out) << "usage errors stay text on standard error";
            EXPECT_EQ("oralib " + command + ": unknown option --no-such-option\nTry 'oralib " +
                          command + " --help'.\n",
                      r.err);
        }
    }
}

TEST(OralibCliContract, BadArgumentsGiveClearMessagesAndExitTwo) {
    oratest::TempRegistry reg;
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"section", "--app-type"}, "option --app-type needs a value"},
        {{"section", "--app-type", "oracle"}, "--app-type needs a whole number"},
        {{"syncjob", "get", "--app-type", "2 2"}, "--app-type needs a whole number"},
        {{"syncjob", "save", "--app-type", "22", "-"}, "save takes one JOBID, a whole number"},
        {{"sweep-check", "--ma-client", "x", "--app", "1"},
         "--ma-client needs a non-negative whole number"},
        {{"sweep-check", "--ma-client", "1", "--app", "-4"},
         "--app needs a non-negative whole number"},
        {{"sweep-check", "--app", "1"}, "--ma-client is required"},
        {{"sweep-check", "--ma-client=1", "--app"}, "option --app needs a value"},
        {{"piece-format", "--zoneset", "12", "--job", "7z"}, "--job needs a whole number"},
        {{"piece-format", "--zoneset"}, "option --zoneset needs a value"},
        {{"piece-format", "--zoneset", "0x10", "--job", "1"}, "--zoneset needs a whole number"},
        {{"paths", "--time", "soon"}, "--time needs a number of seconds"},
        {{"env", "get", "--size", "abc", "PATH"}, "--size needs a number from 0 to 1048576"},
        {{"registry", "get"}, "get takes exactly one KEY"},
        {{"registry", "get", "k", "--section"}, "option --section needs a value"},
        {{"rman-classify", "--ignore"}, "option --ignore needs a value"},
        {{"rman-classify"}, "no RMAN log FILE given"},
        {{"ora-errors", "--exclude"}, "option --exclude needs a value"},
        {{"ora-errors", "a", "b"}, "at most one FILE"},
    };
#if __has_include("oralib/Qualification.h")
    cases.push_back({{"qualify", "--app", "12x", "--log-threshold", "1", "--disk-threshold", "1"},
                     "--app needs a positive whole number"});
    cases.push_back(
        {{"qualify", "--app", "3", "--log-threshold", "1"}, "--disk-threshold is required"});
    cases.push_back({{"qualify", "--app", "3", "--log-threshold", "-1", "--disk-threshold", "1"},
                     "--log-threshold needs a non-negative whole number"});
#endif
#if __has_include("oralib/DbProbes.h")
    cases.push_back({{"probe", "--app", "one"}, "--app needs a positive whole number"});
    cases.push_back({{"probe"}, "--app is required"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(Line(c.args));
        const ToolResult r = Cli(c.args);
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(
            "oralib " + c.args[0] + ": " + c.message + "\nTry 'oralib " + c.args[0] + " --help'.\n",
            r.err);
    }
    const ToolResult version = Cli({"--version", "--json"});
    EXPECT_EQ(0, version.exitCode);
    EXPECT_EQ("{\"version\":\"1.0.0\"}\n", version.out);
    const ToolResult unknown = Cli({"--json", "frobnicate"});
    EXPECT_EQ(2, unknown.exitCode);
    EXPECT_EQ("oralib: unknown command 'frobnicate'\nTry 'oralib --help'.\n", unknown.err);
}

// Every command with --json prints one object, whatever its answer; the exit code says which.
TEST(OralibCliContract, JsonOutputOfEveryCommand) {
    oratest::Sandbox sb;
    const std::string tool = sb.WriteFile(
        sb.Path("sqlplus.out"), "SQL> select 1 from dual;\nORA-01034: ORACLE not available\n");
    const std::string rman = sb.WriteFile(
        sb.Path("rman.log"),
        "Recovery Manager: Release 19.0.0.0.0 - Production on Mon Jan 8 10:00:00 2024\n"
        "RMAN> backup database;\n"
        "Finished backup at 08-JAN-24\n"
        "Recovery Manager complete.\n");
    const unsigned long ma = sb.AddClient("ma-json");
    const std::string zoneset = std::to_string(sb.AddZoneset(26));
    const auto sub = sb.AddOracleSubclient(oratest::OracleSetup("JSN").Password("pw"));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string fragment;  // a member the object must hold
    };
    std::vector<Case> cases = {
        {{"registry", "set", "k", "v"}, 0, "\"ok\":true"},
        {{"registry", "get", "k"}, 0, "\"value\":\"v\""},
        {{"registry", "delete", "k"}, 0, "\"ok\":true"},
        {{"registry", "get", "k"}, 1, "\"found\":false"},
        {{"registry", "set", "k", ""}, 3, "\"ok\":false"},
        {{"env", "get", "ZU_REGISTRY_DIR"}, 0, "\"set\":true"},
        {{"env", "get", "ORALIB_CONTRACT_UNSET"}, 1, "\"set\":false"},
        {{"env", "set", "A=B", "v"}, 3, "\"ok\":false"},
        {{"paths", "--time", "5"}, 0, "\"script\":\""},
        {{"section", "--app-type", "22"}, 0, "\"section\":\"OracleAgent\""},
        {{"syncjob", "get", "--app-type", "22"}, 1, "\"found\":false"},
        {{"syncjob", "save", "--app-type", "22", "77"}, 0, "\"ok\":true"},
        {{"ora-errors", tool}, 0, "\"errors\":[\"[ORA-01034: ORACLE not available]\"]"},
        {{"ora-errors", sb.Path("missing.out")}, 3, "\"error\":\"cannot open '"},
        {{"piece-format", "--zoneset", zoneset, "--job", "9"}, 0, "\"format\":\"1a_9_%d_%U\""},
        {{"rman-classify", rman}, 0, "\"knownIssue\":\"RMAN_NO_ERROR\""},
        {{"rman-classify", sb.Path("missing.log")}, 3, "\"error\":"},
        {{"sweep-check", "--ma-client", std::to_string(ma), "--app", std::to_string(sub.app)},
         1,
         "\"logBackupsFound\":false"},
    };
#if __has_include("oralib/Qualification.h")
    cases.push_back({{"qualify", "--app", "999", "--log-threshold", "1", "--disk-threshold", "1"},
                     3,
                     "\"error\":\"application 999 not found\""});
#endif
#if __has_include("oralib/DbProbes.h")
    cases.push_back({{"probe", "--app", "999"}, 3, "\"error\":\"application 999 not found\""});
    cases.push_back({{"doctor", "--app", "999"},
                     3,
                     "{\"name\":\"application\",\"status\":\"FAIL\",\"value\":\"application 999 not found\""});
#endif
    std::set<std::string> covered;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--json");
        SCOPED_TRACE(Line(args));
        const ToolResult r = Cli(args);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.err;
        EXPECT_TRUE(IsOneJsonObjectLine(r.out)) << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.fragment)) << r.out;
        covered.insert(c.args[0]);
    }
    for (const std::string& command : ListedCommands()) {
        EXPECT_TRUE(covered.count(command)) << command << " has no JSON case here";
    }
}

// The exit-code table and the messages behind it, one row per case: what an administrator
// meets when the installation is incomplete, an argument is wrong or the answer is "no".
// Each row breaks a fresh sandbox in one way and names the key words the tool must say.
TEST(OralibCliContract, EachCaseGivesItsExitCodeAndItsCause) {
    using SetUp = std::function<std::vector<std::string>(oratest::Sandbox&)>;
    struct Row {
        Row(std::string n, SetUp s, int code, std::vector<std::string> yes, std::string in = "",
            std::vector<std::string> e = {}, std::vector<std::string> no = {})
            : name(std::move(n)), setUp(std::move(s)), exitCode(code), said(std::move(yes)),
              input(std::move(in)), env(std::move(e)), notSaid(std::move(no)) {}
        std::string name;
        SetUp setUp;                    // breaks the sandbox; returns the arguments
        int exitCode;
        std::vector<std::string> said;  // fragments of standard error + standard output
        std::string input;              // standard input
        std::vector<std::string> env;
        std::vector<std::string> notSaid;
    };
    const std::string qualifyTail[] = {"--log-threshold", "1", "--disk-threshold", "1"};
    auto qualify = [&](const std::string& app) {
        return std::vector<std::string>{"qualify", "--app", app, qualifyTail[0], qualifyTail[1],
                                        qualifyTail[2], qualifyTail[3]};
    };
    auto oracleApp = [](oratest::Sandbox& sb) {
        return std::to_string(sb.AddOracleSubclient(oratest::OracleSetup("ROWS").Password("pw")).app);
    };
    const std::string rmanStack =
        "RMAN-03009: failure of backup command on ORA_DISK_1 channel\n"
        "ORA-19502: write error on file \"/u01/x\", block number 1\n";
    const std::string mediaManagerLog =
        "Recovery Manager: Release 11.2.0.4.0 - Production on Wed Jan 6 18:39:00 2021\n"
        "RMAN> backup archivelog all;\n"
        "RMAN-03002: failure of backup plus archivelog command at 01/06/2021 18:39:19\n"
        "ORA-19554: error allocating device, device type: SBT_TAPE, device name:\n"
        "ORA-27023: skgfqsbi: media manager protocol error\n"
        "ORA-19511: Error received from media manager layer, error text:\n"
        "   KBHS-01002: unable to open VENDOR Library parameter file /home/oracle/config\n"
        "\n"
        "Recovery Manager complete.\n";
    const std::vector<Row> rows = {
        {"mistyped registry root",
         [&](oratest::Sandbox&) { return qualify("1"); },
         3,
         {"no registry at '", "registri' (ZU_REGISTRY_DIR): No such file or directory"},
         "",
         {"ZU_REGISTRY_DIR=@SANDBOX@/registri"}},
        {"registry set into a mistyped root needs --create",
         [&](oratest::Sandbox&) { return std::vector<std::string>{"registry", "set", "k", "v"}; },
         3,
         {"no registry at '@SANDBOX@/registri'", "pass --create"},
         "",
         {"ZU_REGISTRY_DIR=@SANDBOX@/registri"}},
        {"registry get in a mistyped root is not a missing key",
         [&](oratest::Sandbox&) { return std::vector<std::string>{"registry", "get", "k"}; },
         3,
         {"no registry at '@SANDBOX@/registri'"},
         "",
         {"ZU_REGISTRY_DIR=@SANDBOX@/registri"},
         {"not found in section"}},
        {"registry set --create makes the registry and says so",
         [&](oratest::Sandbox&) {
             return std::vector<std::string>{"registry", "set", "--create", "k", "v"};
         },
         0,
         {"warning: no registry at '", "making a new registry there", "OracleAgent/k = v"},
         "",
         {}},  // env set below: a root inside the sandbox
        {"management database missing",
         [&](oratest::Sandbox& sb) {
             const std::string app = oracleApp(sb);
             ::unlink(sb.DatabasePath().c_str());
             return std::vector<std::string>{"probe", "--app", app};
         },
         3,
         {"cannot open the management database ", "mgmt.db (Hubnode/sManagementDatabase): No such file or directory"}},
        {"management database not a database",
         [&](oratest::Sandbox& sb) {
             const std::string app = oracleApp(sb);
             sb.WriteFile(sb.DatabasePath(), std::string(4096, 'x'));
             return qualify(app);
         },
         3,
         {"management database ", "mgmt.db"}},
        {"unknown application (qualify)", [&](oratest::Sandbox&) { return qualify("99"); }, 3,
         {"application 99 not found"}},
        {"unknown application (probe)",
         [&](oratest::Sandbox&) { return std::vector<std::string>{"probe", "--app", "99"}; }, 3,
         {"application 99 not found"}},
        {"unknown application (sweep-check)",
         [&](oratest::Sandbox& sb) {
             return std::vector<std::string>{"sweep-check", "--ma-client",
                                             std::to_string(sb.AddClient("ma-row")), "--app", "99"};
         },
         3,
         {"application 99 not found"},
         "",
         {},
         {"no log backups found"}},
        {"unknown media agent (sweep-check)",
         [&](oratest::Sandbox& sb) {
             return std::vector<std::string>{"sweep-check", "--ma-client", "77", "--app", oracleApp(sb)};
         },
         3,
         {"media agent client 77 not found"},
         "",
         {},
         {"no log backups found"}},
        {"password key file missing",
         [&](oratest::Sandbox& sb) {
             const std::string app = oracleApp(sb);
             ::unlink(sb.KeyPath().c_str());
             return std::vector<std::string>{"probe", "--app", app};
         },
         3,
         {"cannot open the password key file ", "password.key: No such file or directory"}},
        {"no log folder configured",
         [&](oratest::Sandbox& sb) {
             sb.DeleteRegistry("EventManager", "dEVLOGDIR");
             return qualify("99");
         },
         3,
         {"warning: no log folder configured (EventManager/dEVLOGDIR", "not written",
          "application 99 not found"}},
        {"ora-errors without an error line answers no",
         [&](oratest::Sandbox&) { return std::vector<std::string>{"ora-errors", "-"}; }, 1,
         {"Connected."}, "Connected.\n"},
        {"ora-errors with an error line answers yes",
         [&](oratest::Sandbox&) { return std::vector<std::string>{"ora-errors", "--list", "-"}; }, 0,
         {"[ORA-01034: ORACLE not available]"}, "ORA-01034: ORACLE not available\n"},
        {"ora-errors on a missing file gives the OS reason",
         [&](oratest::Sandbox& sb) { return std::vector<std::string>{"ora-errors", sb.Path("x.out")}; }, 3,
         {"cannot open '", "x.out': No such file or directory"}},
        {"piece-format warns when the zoneset prefix is dropped",
         [&](oratest::Sandbox&) {
             return std::vector<std::string>{"piece-format", "--zoneset", "999", "--job", "9"};
         },
         0,
         {"9_%d_%U", "warning: zoneset 999 not found: the format has no zoneset prefix"}},
        {"piece-format with its prefix says nothing more",
         [&](oratest::Sandbox& sb) {
             return std::vector<std::string>{"piece-format", "--zoneset",
                                             std::to_string(sb.AddZoneset(26)), "--job", "9"};
         },
         0,
         {"1a_9_%d_%U"},
         "",
         {},
         {"warning"}},
        {"rman-classify -v is an unknown option",
         [&](oratest::Sandbox&) { return std::vector<std::string>{"rman-classify", "-v", "x.log"}; }, 2,
         {"unknown option -v"}},
        {"rman-classify on a missing file gives the OS reason",
         [&](oratest::Sandbox& sb) { return std::vector<std::string>{"rman-classify", sb.Path("r.log")}; },
         3,
         {"cannot open '", "r.log': No such file or directory"}},
        {"rman-classify with a missing ignore file",
         [&](oratest::Sandbox& sb) {
             return std::vector<std::string>{"rman-classify", "--ignore-file", sb.Path("i.txt"), "-"};
         },
         2,
         {"ignore file: cannot open '", "i.txt': No such file or directory"}},
        {"rman-classify reads standard input and shows the media manager's lines",
         [&](oratest::Sandbox&) { return std::vector<std::string>{"rman-classify", "-"}; }, 1,
         {"standard input", "RMAN_SBT_ERRORS", "meaning: the media manager reported errors",
          "media manager says:\n    KBHS-01002: unable to open VENDOR Library parameter file"},
         mediaManagerLog},
        {"rman-classify takes its ignore list from standard input",
         [&](oratest::Sandbox& sb) {
             return std::vector<std::string>{
                 "rman-classify", "--ignore-file", "-",
                 sb.WriteFile("ok.log", "Recovery Manager: Release 19.0.0.0.0 - Production\n" + rmanStack +
                                            "Recovery Manager complete.\n")};
         },
         0,
         {"RMAN_NO_ERROR", "meaning: the last run ended without an error"},
         "RMAN-03009\nORA-19502\n"},
        {"rman-classify on an error stack alone asks for the whole log",
         [&](oratest::Sandbox& sb) {
             return std::vector<std::string>{"rman-classify", sb.WriteFile("stack.log", rmanStack)};
         },
         3,
         {"is not an RMAN log: no 'Recovery Manager: Release' banner: pass the whole session log"}},
        {"qualify --help names the RAC status file it writes",
         [&](oratest::Sandbox&) { return std::vector<std::string>{"qualify", "--help"}; }, 0,
         {"RAC status file", "dbstatus.txt"}},
        {"an unknown global option", [&](oratest::Sandbox&) { return std::vector<std::string>{"--bogus"}; },
         2, {"oralib: unknown option --bogus", "Try 'oralib --help'."}},
        {"a mistyped command gets a suggestion",
         [&](oratest::Sandbox&) { return std::vector<std::string>{"qualfy"}; }, 2,
         {"unknown command 'qualfy'", "Did you mean 'qualify'?"}},
        {"a mistyped short command gets a suggestion",
         [&](oratest::Sandbox&) { return std::vector<std::string>{"prob", "--app", "1"}; }, 2,
         {"Did you mean 'probe'?"}},
        {"an option is not another option's value",
         [&](oratest::Sandbox&) {
             return std::vector<std::string>{"qualify", "--app", "--log-threshold", "3", "--disk-threshold", "1"};
         },
         2,
         {"option --app needs a value"}},
        {"probe --app 0", [&](oratest::Sandbox&) { return std::vector<std::string>{"probe", "--app", "0"}; },
         2, {"--app needs a positive whole number"}},
        {"qualify --app 0", [&](oratest::Sandbox&) { return qualify("0"); }, 2,
         {"--app needs a positive whole number"}},
        {"a time limit of zero",
         [&](oratest::Sandbox&) {
             return std::vector<std::string>{"probe", "--app", "1", "--timeout", "0"};
         },
         2,
         {"--timeout needs a number of seconds from 1 to 86400"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        oratest::Sandbox sb;
        const std::vector<std::string> args = row.setUp(sb);
        // A mistyped root lies inside the sandbox, so a run that wrongly makes it leaves nothing.
        auto inSandbox = [&](std::string text) {
            const std::string::size_type at = text.find("@SANDBOX@");
            return at == std::string::npos ? text : text.replace(at, 9, sb.Root());
        };
        std::vector<std::string> env;
        for (const std::string& e : row.env) env.push_back(inSandbox(e));
        std::string createdRoot;
        if (row.name.compare(0, 21, "registry set --create") == 0) {
            createdRoot = sb.Path("new-registry");
            env.push_back("ZU_REGISTRY_DIR=" + createdRoot);
        }
        std::vector<std::string> argv = {oratest::ToolPath("oralib")};
        argv.insert(argv.end(), args.begin(), args.end());
        const ToolResult r = RunTool(argv, row.input, env);
        SCOPED_TRACE(Line(args));
        EXPECT_EQ(row.exitCode, r.exitCode) << r.out << r.err;
        const std::string both = r.err + r.out;
        for (const std::string& said : row.said) {
            const std::string part = inSandbox(said);
            EXPECT_NE(std::string::npos, both.find(part)) << part << "\n" << both;
        }
        if (!row.env.empty()) {
            struct stat mistyped;
            EXPECT_NE(0, ::stat(sb.Path("registri").c_str(), &mistyped)) << "a mistyped root was made";
        }
        for (const std::string& part : row.notSaid) EXPECT_EQ(std::string::npos, both.find(part)) << part << "\n" << both;
        struct stat st;
        if (!createdRoot.empty()) {
            EXPECT_EQ(0, ::stat(createdRoot.c_str(), &st)) << "--create made no registry";
        }
    }
}

// A failure reported with --json has one shape, whatever the command: its name, the message,
// the exit code and the reasons behind it.
TEST(OralibCliContract, EveryFailureHasOneJsonShape) {
    oratest::Sandbox sb;
    const std::vector<std::vector<std::string>> cases = {
        {"probe", "--app", "99"},
        {"qualify", "--app", "99", "--log-threshold", "1", "--disk-threshold", "1"},
        {"sweep-check", "--ma-client", "5", "--app", "99"},
        {"ora-errors", sb.Path("none.out")},
        {"registry", "get", "absent"},
        {"syncjob", "save", "--app-type", "22", "1", "--section"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> withJson = args;
        withJson.insert(withJson.begin(), "--json");
        SCOPED_TRACE(Line(withJson));
        const ToolResult r = Cli(withJson);
        if (r.exitCode == 2) {
            EXPECT_EQ("", r.out) << "usage errors stay text";
            continue;
        }
        ASSERT_TRUE(IsOneJsonObjectLine(r.out)) << r.out;
        if (args[0] == "registry") {
            // "no" answers keep the command's own object
            EXPECT_NE(std::string::npos, r.out.find("\"found\":false")) << r.out;
            continue;
        }
        EXPECT_EQ(0u, r.out.find("{\"command\":\"" + args[0] + "\",\"error\":\"")) << r.out;
        EXPECT_NE(std::string::npos,
                  r.out.find("\",\"exitCode\":" + std::to_string(r.exitCode) + ",\"reasons\":["))
            << r.out;
    }
}

}  // namespace

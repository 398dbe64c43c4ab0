// What every subcommand of the oralib tool promises, checked through the real binary for each
// command that "oralib --help" lists: its own --help, the same exit codes (0 yes, 1 no,
// 2 usage error, 3 could not do its work), the same messages for bad arguments, and exactly
// one valid JSON object on standard output with --json.
#include <gtest/gtest.h>

#include <cctype>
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
    cases.push_back({{"probe", "--app", "one"}, "--app needs a non-negative whole number"});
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
        {{"ora-errors", sb.Path("missing.out")}, 3, "\"error\":\"cannot read '"},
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
                     "\"decision\":-1"});
#endif
#if __has_include("oralib/DbProbes.h")
    cases.push_back({{"probe", "--app", "999"}, 3, "\"context\":false"});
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

}  // namespace

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "RunTool.h"
#include "Sandbox.h"
#include "TestPaths.h"
#include "platform/Entities.h"
#include "platform/Password.h"

namespace {

using oratest::RunTool;
using oratest::Sandbox;

std::string ZuAdmin() {
    return oratest::ToolPath("zuadmin");
}

TEST(ZuAdmin, GenkeyCreatesAPrivateKeyAndKeepsAnExistingOne) {
    Sandbox sb;
    const std::string path = sb.Path("keys/admin.key");
    auto r = RunTool({ZuAdmin(), "genkey", path});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("key written to " + path + "\n", r.out);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    const std::string first = oratest::ReadFile(path);

    r = RunTool({ZuAdmin(), "genkey", path});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("zuadmin: cannot write the key file " + path + ": File exists\n", r.err);
    EXPECT_EQ(first, oratest::ReadFile(path));

    r = RunTool({ZuAdmin(), "genkey", "--force", path});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(first, oratest::ReadFile(path));

    // Without a path: the registry's key file (the sandbox made one already).
    r = RunTool({ZuAdmin(), "genkey"});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("zuadmin: cannot write the key file " + sb.KeyPath() + ": File exists\n", r.err);
}

TEST(ZuAdmin, EncryptReadsThePasswordFromStandardInput) {
    Sandbox sb;
    auto r = RunTool({ZuAdmin(), "encrypt"}, "Pa55/word@x\n");
    ASSERT_EQ(0, r.exitCode) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ('\n', r.out.back());
    std::string enc = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(std::string::npos, r.out.find("Pa55"));
    ZUPassword pw(0);
    std::string plain;
    ASSERT_NE(0, pw.decrypt(enc, plain)) << pw.getLastError();
    EXPECT_EQ("Pa55/word@x", plain);

    struct Case {
        std::vector<std::string> argv;
        std::string input;
        int exitCode;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{ZuAdmin(), "encrypt"}, "", 1, "zuadmin: no password on standard input\n"},
        {{ZuAdmin(), "encrypt"},
         "a\nb\n",
         1,
         "zuadmin: standard input must hold exactly one password on one line\n"},
        {{ZuAdmin(), "encrypt", "secret"},
         "",
         2,
         "zuadmin: encrypt reads the password from standard input, not arguments\n"},
        {{ZuAdmin(), "frobnicate"}, "", 2, "zuadmin: unknown command frobnicate\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        auto res = RunTool(c.argv, c.input);
        EXPECT_EQ(c.exitCode, res.exitCode);
        EXPECT_EQ(0u, res.err.rfind(c.err, 0)) << res.err;
        EXPECT_EQ("", res.out);
    }

    // A missing key is reported, and nothing is printed.
    sb.DeleteRegistry("Base", ZUPassword::kKeyFileKey);
    r = RunTool({ZuAdmin(), "encrypt"}, "x");
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ(
        "zuadmin: the password key file is not configured (registry value \"sPasswordKeyFile\" of "
        "section \"Base\")\n",
        r.err);
    EXPECT_EQ("", r.out);
}

TEST(ZuAdmin, SetPasswordStoresItEncryptedForTheInstance) {
    Sandbox sb;
    unsigned long inst = sb.AddOracleInstance(oratest::OracleSetup("ORCL").Password("old"));
    auto r = RunTool({ZuAdmin(), "set-password", std::to_string(inst)}, "n3w-Secret\n");
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("password of instance " + std::to_string(inst) + " (ORCL) stored\n", r.out);
    OracleInstance o(inst);
    std::string stored, plain;
    ASSERT_EQ(ZUDB_OK, o.getConnectPassword(stored));
    EXPECT_EQ(std::string::npos, stored.find("n3w-Secret"));
    ZUPassword pw(0);
    ASSERT_NE(0, pw.decrypt(stored, plain)) << pw.getLastError();
    EXPECT_EQ("n3w-Secret", plain);
    // Read as of before the change, the old password is still there.
    o.setPointInTime(ZUDate(1));
    ASSERT_EQ(ZUDB_OK, o.getConnectPassword(stored));
    ASSERT_NE(0, pw.decrypt(stored, plain));
    EXPECT_EQ("old", plain);

    r = RunTool({ZuAdmin(), "set-password", std::to_string(inst + 50)}, "x");
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("zuadmin: no instance with id " + std::to_string(inst + 50) + "\n", r.err);
    r = RunTool({ZuAdmin(), "set-password", "12abc"}, "x");
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(0u, r.err.rfind("zuadmin: not an instance id: 12abc\n", 0)) << r.err;
}

TEST(ZuAdmin, InitDbCreatesTheSchema) {
    Sandbox sb;
    const std::string path = sb.Path("fresh.db");
    auto r = RunTool({ZuAdmin(), "init-db", path});
    ASSERT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ("management database ready at " + path + "\n", r.out);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    ZuDatabase db;
    std::string err;
    EXPECT_EQ(ZUDB_OK, db.open(path, &err)) << err;
    // Again on the same file: nothing lost.
    ASSERT_EQ(ZUDB_OK, db.exec("INSERT INTO zoneset (id, number) VALUES (3, 33)"));
    db.close();
    r = RunTool({ZuAdmin(), "init-db", path});
    ASSERT_EQ(0, r.exitCode) << r.err;
    ZUZoneset zs(3);
    unsigned long number = 0;
    ASSERT_EQ(ZUDB_OK, db.open(path));
    EXPECT_EQ(ZUDB_OK, zs.getZonesetNumber(number, &db));
    EXPECT_EQ(33ul, number);

    r = RunTool({ZuAdmin(), "init-db", sb.Path("no/such/dir/x.db")});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_EQ("zuadmin: cannot create the management database " + sb.Path("no/such/dir/x.db") +
                  ": No such file or directory\n",
              r.err);
}

// At a terminal the password is asked for with echo off: whatever is typed never shows.
// The tool runs on a real pseudo-terminal, the way an administrator starts it.
TEST(ZuAdmin, SetPasswordAtATerminalDoesNotEchoIt) {
    Sandbox sb;
    const unsigned long inst = sb.AddOracleInstance(oratest::OracleSetup("TTY").Password("old"));
    const std::string typed = "Typed#Secret_9";
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string tool = ZuAdmin();
        const std::string id = std::to_string(inst);
        ::execl(tool.c_str(), tool.c_str(), "set-password", id.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Everything the terminal shows, until the tool ends (EIO once the other side is closed).
    std::string screen;
    bool answered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {master, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        screen.append(buffer, static_cast<size_t>(n));
        if (!answered && screen.find("Password: ") != std::string::npos) {
            const std::string line = typed + "\n";
            ASSERT_EQ(static_cast<ssize_t>(line.size()), ::write(master, line.data(), line.size()));
            answered = true;
        }
    }
    ::close(master);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    EXPECT_TRUE(answered) << "no prompt: " << screen;
    EXPECT_EQ(std::string::npos, screen.find(typed)) << "the password was echoed: " << screen;
    EXPECT_NE(std::string::npos, screen.find("password of instance " + std::to_string(inst) + " (TTY) stored"))
        << screen;
    OracleInstance o(inst);
    std::string stored, plain;
    ASSERT_EQ(ZUDB_OK, o.getConnectPassword(stored));
    ZUPassword pw(0);
    ASSERT_NE(0, pw.decrypt(stored, plain)) << pw.getLastError();
    EXPECT_EQ(typed, plain);
}

TEST(ZuAdmin, Version) {
    const auto r = RunTool({ZuAdmin(), "--version"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("zuadmin 1.0.0\n", r.out);
    EXPECT_EQ("", r.err);
}

}  // namespace

// Host, client and user identity against a sandbox installation: the registry's host facts,
// the clients of the management database, real users and groups.
#include "oralib/HostIdentity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OsUsers.h"
#include "Sandbox.h"
#include "TempRegistry.h"
#include "TestPaths.h"
#include "platform/Entities.h"
#include "platform/Log.h"
#include "platform/Registry.h"

namespace {

std::vector<std::string> LinesOf(const ZuCaptureLogSink& sink, const std::string& tag) {
    std::vector<std::string> lines;
    for (const ZuLogRecord& r : sink.Records()) {
        if (r.channel == ZU_LOG_DIAGNOSTIC && r.tag == tag) lines.push_back(r.text);
    }
    return lines;
}

// Runs `body` in a forked child and returns its exit code (or 200 + signal).
template <typename Body>
int InChild(Body body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(body());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

class HostIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_node1 = m_sandbox.AddClient("node1", "Node1.Example.COM");
        m_sandbox.AddClient("node2", "node2.example.com");
        m_sandbox.SetRegistry("ClientHosts", "node1", "node1.example.com");
        m_local = m_sandbox.ClientName();
        m_localMangled = "sbhost*" + m_local;
    }
    // The management database no longer knows this host's client, by name or by host.
    void ForgetLocalClient() {
        m_sandbox.Exec("UPDATE client SET name = 'renamed', host_name = 'elsewhere' WHERE id = " +
                       std::to_string(m_sandbox.ClientId()));
    }
    oratest::Sandbox m_sandbox;
    unsigned long m_node1 = 0;
    std::string m_local;         // the client of this host
    std::string m_localMangled;  // and this machine's mangled name
};

// ---- GetHostName ----------------------------------------------------------------------------

TEST_F(HostIdentityTest, HostNameOfAConfiguredClient) {
    ZuCaptureLogSink sink;
    char client[] = "node1";
    char host[999];
    std::memset(host, 'x', sizeof host);
    EXPECT_EQ(0, GetHostName(client, host));
    EXPECT_STREQ("node1.example.com", host);

    std::string hostName = "old";
    EXPECT_EQ(0, GetHostName(std::string("node1"), hostName));
    EXPECT_EQ("node1.example.com", hostName);
    EXPECT_EQ((std::vector<std::string>{"Exit hostName=[node1.example.com].",
                                        "Exit hostName=[node1.example.com]."}),
              LinesOf(sink, "GetHostName"));
}

TEST_F(HostIdentityTest, HostNameFailuresLeaveTheOutputAlone) {
    ZuCaptureLogSink sink;
    char host[999] = "untouched";
    char empty[] = "";
    char unknown[] = "nosuchclient";
    EXPECT_EQ(-1, GetHostName(nullptr, host));
    EXPECT_EQ(-1, GetHostName(empty, host));
    EXPECT_EQ(-1, GetHostName(unknown, host));
    EXPECT_STREQ("untouched", host);

    std::string hostName = "untouched";
    EXPECT_EQ(-1, GetHostName(std::string(), hostName));
    EXPECT_EQ(-1, GetHostName(std::string("nosuchclient"), hostName));
    EXPECT_EQ("untouched", hostName);
    EXPECT_TRUE(LinesOf(sink, "GetHostName").empty());
}

TEST_F(HostIdentityTest, OverlongHostNameIsCutToTheBuffer) {
    const std::string longName(1500, 'h');
    m_sandbox.SetRegistry("ClientHosts", "longhost", longName);
    // Guard bytes after the 999-byte buffer must survive.
    std::vector<char> buffer(999 + 16, 'G');
    char client[] = "longhost";
    EXPECT_EQ(0, GetHostName(client, buffer.data()));
    EXPECT_EQ(std::string(998, 'h'), std::string(buffer.data()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 999, buffer.end(), [](char c) { return c == 'G'; }));
}

// ---- Mangled host names ---------------------------------------------------------------------

TEST_F(HostIdentityTest, LocalMangledNameComesFromThePhysicalMachine) {
    std::string mangled;
    EXPECT_EQ(0, GetLocalHostMangledName(mangled));
    EXPECT_EQ(m_localMangled, mangled);

    m_sandbox.DeleteRegistry("Base", "sPhysicalMachine");
    mangled = "kept";
    EXPECT_EQ(-1, GetLocalHostMangledName(mangled));
    EXPECT_EQ("kept", mangled);

    m_sandbox.SetRegistry("Base", "sPhysicalMachine", "sbhost");
    ForgetLocalClient();
    EXPECT_EQ(-1, GetLocalHostMangledName(mangled));
    EXPECT_EQ("kept", mangled);
}

// One machine, one mangled name: the local client's name is the same whichever way it is
// asked, by client name, by host name in any case, as this machine, through the platform or
// the database, and also without any registry entry for it.
TEST_F(HostIdentityTest, LocalClientHasOneMangledNameWhicheverWayItIsAsked) {
    // The database spells the host in mixed case, the registry names the machine otherwise.
    m_sandbox.Exec("UPDATE client SET host_name = 'SBHost.Corp' WHERE id = " +
                   std::to_string(m_sandbox.ClientId()));
    m_sandbox.SetRegistry("Base", "sPhysicalMachine", "SBHOST.corp");
    // A second client on the same host that is not this instance's.
    m_sandbox.AddClient("neighbour", "sbhost.corp");
    // A value an older installation left in the registry is no second source.
    m_sandbox.SetRegistry("MangledHostNames", m_local, "SBHOST.corp*" + m_local);
    const std::string expected = "sbhost.corp*" + m_local;

    struct Way {
        const char* name;
        std::function<int(std::string&)> ask;  // 0 when a name was given
    };
    const std::vector<Way> ways = {
        {"GetLocalHostMangledName", [](std::string& out) { return GetLocalHostMangledName(out); }},
        {"OraGetMangledHostName by client name",
         [&](std::string& out) { return OraGetMangledHostName(m_local, out, nullptr, nullptr, false); }},
        {"OraGetMangledHostName by host name",
         [](std::string& out) { return OraGetMangledHostName("SBHOST.CORP", out, nullptr, nullptr, false); }},
        {"OraGetMangledHostName of an unknown name with the local fallback",
         [](std::string& out) { return OraGetMangledHostName("ghost", out, nullptr, nullptr, true); }},
        {"ConvertCtrlClientToMangledName of the empty name",
         [](std::string& out) {
             out = ConvertCtrlClientToMangledName("", nullptr);
             return out.empty() ? -1 : 0;
         }},
        {"ConvertCtrlClientToMangledName by client name",
         [&](std::string& out) {
             out = ConvertCtrlClientToMangledName(m_local, nullptr);
             return out.empty() ? -1 : 0;
         }},
        {"the platform by client name",
         [&](std::string& out) {
             return ZUPlatformInfo().getClientHostNameMangled(m_local.c_str(), out) ? 0 : -1;
         }},
        {"the platform as this machine",
         [](std::string& out) {
             return ZUPlatformInfo().getClientHostNameMangled("sbhost.CORP", out) ? 0 : -1;
         }},
        {"the database's client",
         [&](std::string& out) { return ZUClient(m_local, false, 0).getHostNameMangled(out); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        std::string mangled = "none";
        EXPECT_EQ(0, way.ask(mangled));
        EXPECT_EQ(expected, mangled);
    }
    // The neighbour keeps its own name: the host stands for this instance's client only when
    // it is this machine.
    std::string neighbour;
    EXPECT_EQ(0, OraGetMangledHostName("neighbour", neighbour, nullptr, nullptr, false));
    EXPECT_EQ("sbhost.corp*neighbour", neighbour);
}

TEST_F(HostIdentityTest, MangledNameOfEachKindOfName) {
    struct Case {
        std::string name;
        bool useLocal;
        int result;
        std::string mangled;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"already*mangled", false, 0, "already*mangled", {}},
        {m_local, false, 0, m_localMangled, {"local client...[" + m_local + "]"}},
        {"node1", false, 0, "node1.example.com*node1", {"remote client node1..."}},
        // A host name resolves through the second look-up; host names ignore case.
        {"NODE2.example.com",
         false,
         0,
         "node2.example.com*node2",
         {"remote client NODE2.example.com...",
          "this name cannot be resolved as valid client name. Trying as hostName"}},
        {"ghost",
         false,
         -1,
         "before",
         {"remote client ghost...",
          "this name cannot be resolved as valid client name. Trying as hostName",
          "could not resolve to a valid client with name [ghost]"}},
        {"ghost",
         true,
         0,
         m_localMangled,
         {"remote client ghost...",
          "this name cannot be resolved as valid client name. Trying as hostName",
          "could not resolve to a valid client with name [ghost]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.useLocal ? " with local fallback" : ""));
        ZuCaptureLogSink sink;
        EvEvent event;
        std::string mangled = "before";
        EXPECT_EQ(c.result, OraGetMangledHostName(c.name, mangled, &event, nullptr, c.useLocal));
        EXPECT_EQ(c.mangled, mangled);
        EXPECT_EQ(c.lines, LinesOf(sink, "::OraGetMangledHostName"));
    }
}

TEST_F(HostIdentityTest, MangledNameLogsOnlyWithALogObject) {
    ZuCaptureLogSink sink;
    std::string mangled;
    EXPECT_EQ(-1, OraGetMangledHostName("ghost", mangled, nullptr, nullptr, false));
    EXPECT_EQ(0, OraGetMangledHostName("node1", mangled, nullptr, nullptr, false));
    EXPECT_TRUE(LinesOf(sink, "::OraGetMangledHostName").empty());
}

TEST_F(HostIdentityTest, LocalClientSucceedsEvenWithoutALocalMangledName) {
    ForgetLocalClient();
    std::string mangled = "unchanged";
    EXPECT_EQ(0, OraGetMangledHostName(m_local, mangled, nullptr, nullptr, false));
    EXPECT_EQ("unchanged", mangled);
    // The fallback for an unknown name has nothing to fall back on now.
    EXPECT_EQ(-1, OraGetMangledHostName("ghost", mangled, nullptr, nullptr, true));
}

TEST_F(HostIdentityTest, ResolvedClientIsHandedToTheCaller) {
    ZUClient* client = nullptr;
    std::string mangled;
    ASSERT_EQ(0, OraGetMangledHostName("node1", mangled, nullptr, &client, false));
    ASSERT_NE(nullptr, client);
    std::unique_ptr<ZUClient> owned(client);
    unsigned long id = 0;
    EXPECT_EQ(ZUDB_OK, owned->getClientId(id));
    EXPECT_EQ(m_node1, id);

    // Paths that resolve nothing leave the caller's pointer alone.
    ZUClient* untouched = reinterpret_cast<ZUClient*>(0x1);
    EXPECT_EQ(-1, OraGetMangledHostName("ghost", mangled, nullptr, &untouched, false));
    EXPECT_EQ(0, OraGetMangledHostName("a*b", mangled, nullptr, &untouched, false));
    EXPECT_EQ(0, OraGetMangledHostName(m_local, mangled, nullptr, &untouched, false));
    EXPECT_EQ(reinterpret_cast<ZUClient*>(0x1), untouched);
}

TEST_F(HostIdentityTest, ControlClientNames) {
    struct Case {
        std::string name;
        std::string expected;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"x*y", "x*y", {}},
        {"", m_localMangled, {"mangledName=" + m_localMangled}},
        {"node1", "node1.example.com*node1", {"mangledName=node1.example.com*node1"}},
        // Names that resolve to nothing always take the local machine's name.
        {"ghost", m_localMangled, {"mangledName=" + m_localMangled}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.name + "'");
        ZuCaptureLogSink sink;
        EvEvent event;
        EXPECT_EQ(c.expected, ConvertCtrlClientToMangledName(c.name, &event));
        EXPECT_EQ(c.lines, LinesOf(sink, "::ConvertCtrlClientToMangledName"));
    }
}

TEST_F(HostIdentityTest, ControlClientNameEmptyWhenNothingIsFound) {
    ForgetLocalClient();
    ZuCaptureLogSink sink;
    EvEvent event;
    EXPECT_EQ("", ConvertCtrlClientToMangledName("ghost", &event));
    EXPECT_EQ("", ConvertCtrlClientToMangledName("", &event));
    EXPECT_EQ((std::vector<std::string>{"Cannot get mangledHostName for client using ghost ",
                                        "Cannot get mangledHostName for client using " +
                                            m_local + " "}),
              LinesOf(sink, "::ConvertCtrlClientToMangledName"));
    sink.Clear();
    EXPECT_EQ("", ConvertCtrlClientToMangledName("ghost", nullptr));
    EXPECT_TRUE(LinesOf(sink, "::ConvertCtrlClientToMangledName").empty());
}

// ---- IsClientValid --------------------------------------------------------------------------

TEST_F(HostIdentityTest, ClientValidOnlyForAClientOfThisHost) {
    ZuCaptureLogSink sink;
    EXPECT_EQ(1, IsClientValid(m_local.c_str()));
    // Known to the management database, but not configured on this host.
    EXPECT_EQ(0, IsClientValid("node1"));
    std::string upper = m_local;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(0, IsClientValid(upper.c_str()));
    EXPECT_EQ(0, IsClientValid(m_local.substr(0, m_local.size() - 1).c_str()));
    EXPECT_EQ(0, IsClientValid(""));
    EXPECT_EQ(0, IsClientValid(nullptr));
    // A second instance on this host adds its client.
    EXPECT_EQ(0, IsClientValid("second"));
    ZUPlatformInfo other;
    ASSERT_EQ(0, other.setFocus("Instance002"));
    ASSERT_NE(0, other.setString("Base", "sClientName", "second", -1));
    EXPECT_EQ(1, IsClientValid("second"));
    EXPECT_EQ(1, IsClientValid(m_local.c_str()));
    EXPECT_TRUE(LinesOf(sink, "::IsClientValid").empty());
}

TEST_F(HostIdentityTest, NoClientConfiguredOnThisHost) {
    m_sandbox.DeleteRegistry("Base", "sClientName");
    ZuCaptureLogSink sink;
    EXPECT_EQ(0, IsClientValid(m_local.c_str()));
    EXPECT_EQ(std::vector<std::string>{"ZUPlatformInfo::getClientList returned empty list:no "
                                       "client configured on this host"},
              LinesOf(sink, "::IsClientValid"));
}

// ---- Current user and groups ----------------------------------------------------------------

TEST(CurrentUserTest, NameOfTheEffectiveUser) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root to become another user";
    oratest::OsUser user("zuidu");
    std::string asRoot;
    EXPECT_EQ(1, GetCurrentOSUser(asRoot));
    EXPECT_EQ("root", asRoot);

    const std::string expected = user.name();
    const uid_t uid = user.uid();
    // Only the effective id changes: the real id stays root.
    EXPECT_EQ(0, InChild([&] {
        if (seteuid(uid) != 0) return 10;
        std::string name = "stale";
        if (GetCurrentOSUser(name) != 1) return 11;
        return name == expected ? 0 : 12;
    }));
}

TEST(CurrentUserTest, UserWithoutAPasswordEntryHasNoName) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root to become another user";
    // A uid nobody has: no entry, so no name.
    EXPECT_EQ(0, InChild([] {
        uid_t uid = 64000;
        while (getpwuid(uid) != nullptr) ++uid;
        if (setuid(uid) != 0) return 10;
        std::string name = "stale";
        if (GetCurrentOSUser(name) != 0) return 11;
        return name.empty() ? 0 : 12;
    }));
}

TEST(CurrentUserTest, GroupsAreTheRealGroupThenTheSupplementaryOnes) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root to change groups";
    oratest::OsGroup primary("zuidp");
    oratest::OsGroup second("zuids");
    oratest::OsGroup third("zuidt");
    const gid_t p = primary.gid(), s = second.gid(), t = third.gid();

    // The kernel keeps the supplementary list sorted; the function passes on that order.
    const std::vector<std::vector<gid_t>> cases = {
        {},
        {t, s},
        // A group that is both the real and a supplementary group is listed twice.
        {t, p},
    };
    for (const std::vector<gid_t>& supplementary : cases) {
        SCOPED_TRACE(supplementary.size());
        std::vector<unsigned int> expected = {p};
        std::vector<gid_t> sorted = supplementary;
        std::sort(sorted.begin(), sorted.end());
        expected.insert(expected.end(), sorted.begin(), sorted.end());
        EXPECT_EQ(0, InChild([&] {
            if (setgroups(supplementary.size(), supplementary.data()) != 0) return 10;
            if (setgid(p) != 0) return 11;
            std::vector<unsigned int> groups = {999, 998};
            if (GetCurrentOSUserGroups(groups) != 1) return 12;
            return groups == expected ? 0 : 13;
        }));
    }
}

// ---- isNFS ----------------------------------------------------------------------------------

TEST(IsNfsTest, LocalFileSystemsAreNotNfs) {
    oratest::TempDir dir("nfs");
    EXPECT_FALSE(isNFS(dir.path().c_str()));
    EXPECT_FALSE(isNFS("/proc"));
}

TEST(IsNfsTest, UnreadablePathIsReportedAndTheProcessCarriesOn) {
    const std::string missing = "/nonexistent/zu-nfs-test";
    testing::internal::CaptureStderr();
    const bool result = isNFS(missing.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result);
    EXPECT_EQ("Failed to stat " + missing + ":\n" + std::strerror(ENOENT) + "\n", err);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(isNFS(nullptr));
    EXPECT_EQ(std::string("Failed to stat (null):\n") + std::strerror(EFAULT) + "\n",
              testing::internal::GetCapturedStderr());
}

}  // namespace

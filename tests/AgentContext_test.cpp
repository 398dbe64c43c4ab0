// The agent context built from the sandbox's management database.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ContextOut.h"
#include "Sandbox.h"
#include "oralib/OraLib.h"
#include "platform/Entities.h"
#include "platform/Log.h"

namespace {

const char kPassword[] = "S3cret-Pa55";

class AgentContextTest : public ::testing::Test {
  protected:
    oratest::Sandbox sb;
    ZuCaptureLogSink log;

    unsigned long App(const oratest::OracleSetup& setup, int type = ZU_APPTYPE_ORACLE) {
        return sb.AddOracleSubclient(setup, type).app;
    }
    void ExpectNoPasswordLogged() {
        EXPECT_FALSE(log.AnyContains(kPassword)) << "the plain password reached a log";
    }
};

TEST_F(AgentContextTest, PlainInstanceGivesAllFiveStringsAndItsId) {
    auto ids = sb.AddOracleSubclient(oratest::OracleSetup("ORCL")
                                         .Home("/u01/db")
                                         .OsUser("oracle")
                                         .TnsAdmin("/u01/tns")
                                         .Password(kPassword)
                                         .Service("OrclSvc"));
    oratest::ContextOut out;
    ASSERT_EQ(0, out.Init(ids.app));
    EXPECT_STREQ("ORCL", out.sid);
    EXPECT_STREQ("/u01/db", out.oraHome);
    EXPECT_STREQ("oracle", out.osUser);
    EXPECT_STREQ("/u01/tns", out.tnsAdmin);
    EXPECT_EQ(std::string("sys/") + kPassword + "@OrclSvc as sysdba ", out.connectString);
    EXPECT_EQ(static_cast<int>(ids.instance), out.instanceId);
    EXPECT_TRUE(log.HasText("SID=ORCL HOME=/u01/db USER=oracle TNS=/u01/tns "));
    ExpectNoPasswordLogged();
}

TEST_F(AgentContextTest, ConnectStringForms) {
    struct Case {
        const char* name;
        oratest::OracleSetup setup;
        std::string expected;
    };
    sb.SetRegistry("OracleAgent", ORA_INTERNAL_PASSWORD_KEY, "");
    const Case cases[] = {
        {"upper-case user is lowered, password and service keep case",
         oratest::OracleSetup("A").ConnectUser("SYSTEM").Password("MiXed").Service("SvC"),
         "system/MiXed@SvC as sysdba "},
        {"backup role 2", oratest::OracleSetup("B").Password("pw").Service("s").BackupRole(2),
         "sys/pw@s as sysbackup"},
        {"other backup role", oratest::OracleSetup("C").Password("pw").Service("s").BackupRole(1),
         "sys/pw@s as sysdba "},
        {"os authentication ignores password, service and role",
         oratest::OracleSetup("D").ConnectUser("/").Password("pw").Service("s").BackupRole(2),
         "/ as sysdba "},
        {"os authentication with an empty service",
         oratest::OracleSetup("E").ConnectUser("/").Service(""), "/ as sysdba "},
        {"wallet keeps no password", oratest::OracleSetup("F").Wallet(true).Password("pw").Service("w"),
         "sys/@w as sysdba "},
        {"wallet with an empty user", oratest::OracleSetup("G").Wallet(true).ConnectUser("").Service("w"),
         "/@w as sysdba "},
        {"empty password without wallet is kept empty", oratest::OracleSetup("H").Service("s"),
         "sys/@s as sysdba "},
        {"internal with a password", oratest::OracleSetup("I").ConnectUser("INTERNAL").Password("pw").Service("s"),
         "internal/pw@s as sysdba "},
        {"internal without password gets the default",
         oratest::OracleSetup("J").ConnectUser("internal").Service("s"),
         std::string("internal/") + ORA_INTERNAL_PASSWORD_DEFAULT + "@s as sysdba "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        oratest::ContextOut out;
        ASSERT_EQ(0, out.Init(App(c.setup)));
        EXPECT_EQ(c.expected, out.connectString);
    }
}

TEST_F(AgentContextTest, InternalDefaultPasswordIsASetting) {
    sb.SetRegistry("OracleAgent", ORA_INTERNAL_PASSWORD_KEY, "k");
    // The service name check comes before the composition, so "internal" needs one.
    oratest::ContextOut out;
    ASSERT_EQ(0, out.Init(App(oratest::OracleSetup("K").ConnectUser("internal").Service("s"))));
    EXPECT_STREQ("internal/k@s as sysdba ", out.connectString);
}

TEST_F(AgentContextTest, WalletNeverDecryptsTheStoredPassword) {
    // A stored text that cannot be decrypted would fail the call if it were tried.
    oratest::ContextOut out;
    ASSERT_EQ(0, out.Init(App(
                     oratest::OracleSetup("W").Wallet(true).StoredPassword("5deadbeef").Service("w"))));
    EXPECT_STREQ("sys/@w as sysdba ", out.connectString);
    EXPECT_TRUE(log.HasText("Clearing orapassword for wallet connection ", ZU_LOG_STRUCTURED));
}

TEST_F(AgentContextTest, MissingWalletPropertyPresumesNoWallet) {
    oratest::ContextOut out;
    ASSERT_EQ(0, out.Init(App(oratest::OracleSetup("N").Password("pw").Service("s"))));
    EXPECT_TRUE(log.HasText(
        "Failed to fetch Oracle instance property \"Oracle Wallet authentication\", presuming no "
        "wallet",
        ZU_LOG_STRUCTURED));
    EXPECT_FALSE(log.HasText("Oracle connect password is empty", ZU_LOG_STRUCTURED));
}

TEST_F(AgentContextTest, FailuresReturnOneAndLeaveThePointersNull) {
    struct Case {
        const char* name;
        unsigned long app;
        const char* message;
    };
    unsigned long noService = App(oratest::OracleSetup("S1").Password("pw").Service(""));
    unsigned long badPassword =
        App(oratest::OracleSetup("S2").StoredPassword("5c0ffee0").Service("s"));
    unsigned long tooLong =
        App(oratest::OracleSetup("S3").Password(std::string(200, 'p')).Service(std::string(900, 's')));
    const Case cases[] = {
        {"unknown application", 987654, "Failed to initialize the application id."},
        {"empty service name", noService, "Oracle TNS service name is empty"},
        {"undecryptable password", badPassword, "Oracle password decrypt failed"},
        {"connect string over 1024 bytes", tooLong, "Connect string does not fit in 1024 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        oratest::ContextOut out;
        EXPECT_EQ(1, out.Init(c.app));
        EXPECT_TRUE(log.HasText(c.message));
        EXPECT_EQ(nullptr, out.sid);
        EXPECT_EQ(nullptr, out.connectString);
        EXPECT_EQ(nullptr, out.oraHome);
    }
}

TEST_F(AgentContextTest, SapInstanceReadsNoWalletProperty) {
    // For the SAP variant a wallet flag in the database is not consulted: the password is used.
    oratest::ContextOut out;
    ASSERT_EQ(0, out.Init(App(oratest::OracleSetup("SAP").Wallet(true).Password("pw").Service("s"),
                              ZU_APPTYPE_ORACLE_SAP)));
    EXPECT_STREQ("sys/pw@s as sysdba ", out.connectString);
    EXPECT_FALSE(log.AnyContains("Wallet"));
}

class RacContextTest : public AgentContextTest {
  protected:
    unsigned long node1 = sb.AddClient("racnode1", "racnode1.example.com");
    unsigned long node2 = sb.AddClient("racnode2", "racnode2.example.com");
    unsigned long racDb = sb.AddRacDatabase("RACDB");
    unsigned long app = sb.AddApplication(racDb, ZU_APPTYPE_ORACLE_RAC);
};

TEST_F(RacContextTest, PicksTheFirstInstanceOfThisNode) {
    sb.AddRacInstance(racDb, node2, oratest::RacSetup("RAC2").Password("p2").Position(1));
    sb.AddRacInstance(racDb, node1,
                      oratest::RacSetup("RAC1").Home("/r/h").OsUser("grid").ConnectUser("SYS")
                          .Password(kPassword).Service("RacSvc").TnsAdmin("/r/tns").Position(2));
    sb.AddRacInstance(racDb, node1, oratest::RacSetup("RAC1B").Password("p3").Position(3));
    sb.SetRegistry("", "sPhysicalNodeName", "racnode1");
    oratest::ContextOut out;
    ASSERT_EQ(0, out.Init(app));
    EXPECT_STREQ("RAC1", out.sid);
    EXPECT_STREQ("/r/h", out.oraHome);
    EXPECT_STREQ("grid", out.osUser);
    EXPECT_STREQ("/r/tns", out.tnsAdmin);
    EXPECT_EQ(std::string("sys/") + kPassword + "@RacSvc as sysdba ", out.connectString);
    EXPECT_EQ(0, out.instanceId);
    EXPECT_TRUE(log.HasText("Using RAC instance RAC1"));
    ExpectNoPasswordLogged();
}

TEST_F(RacContextTest, NodeWithoutNameOrInstanceFails) {
    sb.AddRacInstance(racDb, node2, oratest::RacSetup("RAC2").Password("p2"));
    {
        oratest::ContextOut out;
        EXPECT_EQ(1, out.Init(app));
        EXPECT_TRUE(log.HasText("OraLib(4845): -Error-: Failed to get physical node name."));
        EXPECT_TRUE(log.HasText("Cannot find the clientId for the current RAC node"));
    }
    sb.SetRegistry("", "sPhysicalNodeName", "racnode1");
    oratest::ContextOut out;
    EXPECT_EQ(1, out.Init(app));
    EXPECT_TRUE(log.HasText("Unable to determine the RAC instance to continue."));
    EXPECT_EQ(nullptr, out.sid);
}

TEST_F(RacContextTest, CurrentClientIdAndClientInstanceId) {
    unsigned long id = 99;
    EXPECT_EQ(1, getCurrentClientId(id));
    sb.SetRegistry("", "sPhysicalNodeName", "racnode2");
    ASSERT_EQ(0, getCurrentClientId(id));
    EXPECT_EQ(node2, id);
    sb.SetRegistry("", "sPhysicalNodeName", "no-such-node");
    EXPECT_NE(0, getCurrentClientId(id));

    unsigned long racInst = sb.AddRacInstance(racDb, node2, oratest::RacSetup("RAC2").Password("p"));
    std::string name;
    unsigned long racClient = 0, count = 0;
    long racInstanceId = -1;
    ASSERT_EQ(0, GetRacClientInstanceId(racDb, node2, name, racClient, count, racInstanceId));
    EXPECT_EQ(static_cast<long>(racInst), racInstanceId);
    EXPECT_EQ("RAC2", name);
    racInstanceId = -1;
    ASSERT_EQ(0, GetRacClientInstanceId(racDb, node1, name, racClient, count, racInstanceId));
    EXPECT_EQ(0, racInstanceId);
}

TEST(AgentContextRelease, NullAndSecondCleanupDoNothing) {
    CleanupAgentContext(nullptr);
    EvEvent* ev = new EvEvent();
    char* sid = new char[5]();
    char* home = nullptr;
    char* user = new char[2]();
    char* tns = nullptr;
    char* conn = new char[3]();
    char err[8] = "keep";
    OraAgentContext_t ctx(ev, sid, home, user, tns, err, conn);
    CleanupAgentContext(&ctx);
    EXPECT_EQ(nullptr, ev);
    EXPECT_EQ(nullptr, sid);
    EXPECT_EQ(nullptr, user);
    EXPECT_EQ(nullptr, conn);
    EXPECT_STREQ("keep", err);
    CleanupAgentContext(&ctx);  // all null now: nothing to release twice
}

TEST(AgentContextPassword, DecryptInPlaceAndRefusals) {
    oratest::Sandbox sb;
    std::string stored = sb.Encrypt(kPassword);
    std::string buffer = stored + std::string(10, '\0');
    ASSERT_EQ(0, DecryptThePassword(&buffer[0], nullptr));
    EXPECT_STREQ(kPassword, buffer.c_str());

    std::string untouched = stored;
    wchar_t wide[4] = {0};
    EXPECT_EQ(-1, DecryptThePassword(&untouched[0], wide));
    EXPECT_EQ(stored, untouched);

    ZuCaptureLogSink log;
    std::string tampered = stored;
    tampered[5] = tampered[5] == 'a' ? 'b' : 'a';
    EXPECT_EQ(-1, DecryptThePassword(&tampered[0], nullptr));
    EXPECT_TRUE(log.HasText("decrypt failed"));
}

TEST(AgentContextCase, LowerAndUpper) {
    std::string source = "Sys_Admin#1", lower, upper;
    ZuOracleToLowerCase(source, lower);
    ZuOracleToUpperCase(source, upper);
    EXPECT_EQ("sys_admin#1", lower);
    EXPECT_EQ("SYS_ADMIN#1", upper);
}

}  // namespace

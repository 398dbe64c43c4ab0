#include "platform/Database.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "OsUsers.h"
#include "Sandbox.h"
#include "platform/Entities.h"
#include "platform/Files.h"

namespace {

using oratest::OracleSetup;
using oratest::RacSetup;
using oratest::Sandbox;

// ---- Connection ------------------------------------------------------------------------------

TEST(Database, OpenRefusesWhatIsNotThisDatabase) {
    Sandbox sb;
    const std::string garbage = sb.WriteFile(sb.Path("garbage.db"), std::string(4096, 'g'));
    const std::string empty = sb.Path("empty.db");
    {
        ZuDatabase raw;  // a valid SQLite file without the schema
        ASSERT_EQ(ZUDB_OK, raw.create(empty));
        ASSERT_EQ(ZUDB_OK, raw.exec("PRAGMA user_version = 0"));
    }
    struct Case {
        std::string path;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", ZUDB_BAD_INPUT, "cannot open the management database: no path given"},
        {sb.Path("missing.db"), ZUDB_ERROR,
         "cannot open the management database " + sb.Path("missing.db") +
             ": unable to open database file"},
        {garbage, ZUDB_ERROR,
         "cannot read the management database " + garbage + ": file is not a database"},
        {empty, ZUDB_ERROR,
         "the management database " + empty + " has schema version 0, expected 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ZuDatabase db;
        std::string err;
        EXPECT_EQ(c.status, db.open(c.path, &err));
        EXPECT_EQ(c.error, err);
        EXPECT_FALSE(db.isOpen());
    }

    // The registry's database: found, then not configured.
    ZuDatabase db;
    EXPECT_EQ(ZUDB_OK, db.openDefault());
    EXPECT_EQ(sb.DatabasePath(), db.path());
    sb.DeleteRegistry("Hubnode", "sManagementDatabase");
    ZuDatabase none;
    std::string err;
    EXPECT_EQ(ZUDB_NOT_FOUND, none.openDefault(&err));
    EXPECT_EQ(
        "the management database is not configured (registry value \"sManagementDatabase\" of "
        "section \"Hubnode\")",
        err);
}

// No child process may inherit the database: sqlplus would hold the file (and its locks) open.
TEST(Database, ConnectionIsNotInheritedByChildren) {
    Sandbox sb;
    ZuDatabase db;
    ASSERT_EQ(ZUDB_OK, db.open(sb.DatabasePath()));
    // A write transaction in progress, so the journal is open too.
    ZuTransaction tx(db);
    ASSERT_TRUE(tx.ok());
    ASSERT_EQ(ZUDB_OK, db.exec("INSERT INTO zoneset (number) VALUES (1)"));

    int ours = 0;
    CXDirectory dir;
    ASSERT_EQ(0, dir.open("/proc/self/fd"));
    while (const char* name = dir.read()) {
        if (name[0] == '.') continue;
        char target[4096];
        ssize_t n =
            readlink((std::string("/proc/self/fd/") + name).c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target).rfind(sb.DatabasePath(), 0) != 0) continue;
        ++ours;
        int flags = fcntl(atoi(name), F_GETFD);
        EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << target;
    }
    EXPECT_GE(ours, 2);  // the database and its journal

    std::string listing;
    ASSERT_EQ(0, oratest::RunProgram({"ls", "-l", "/proc/self/fd/"}, &listing)) << listing;
    EXPECT_EQ(std::string::npos, listing.find(sb.DatabasePath())) << listing;
    EXPECT_NE(std::string::npos, listing.find("/proc/")) << "the listing shows link targets";
}

TEST(Database, WriterWaitsForAnotherWriterInsteadOfFailing) {
    Sandbox sb;
    ZuDatabase holder;
    ASSERT_EQ(ZUDB_OK, holder.open(sb.DatabasePath()));
    auto tx = std::make_unique<ZuTransaction>(holder);
    ASSERT_TRUE(tx->ok());
    std::atomic<bool> started{false};
    std::atomic<int> status{-100};
    std::thread writer([&] {
        ZuDatabase db;
        if (db.open(sb.DatabasePath()) != ZUDB_OK) return;
        started = true;
        ZuTransaction mine(db);  // blocks until the holder commits
        if (!mine.ok()) {
            status = -1;
            return;
        }
        db.exec("INSERT INTO zoneset (id, number) VALUES (900, 2)");
        status = mine.commit();
    });
    while (!started) std::this_thread::yield();
    usleep(200 * 1000);  // let the writer run into the lock
    ASSERT_EQ(ZUDB_OK, holder.exec("INSERT INTO zoneset (id, number) VALUES (901, 1)"));
    ASSERT_EQ(ZUDB_OK, tx->commit());
    writer.join();
    EXPECT_EQ(ZUDB_OK, status.load());
    EXPECT_EQ(2, sb.QueryInt("SELECT COUNT(*) FROM zoneset WHERE id IN (900, 901)"));
}

TEST(Database, OutsideTextNeverChangesTheQuery) {
    Sandbox sb;
    const std::string evil = "x'); DROP TABLE client; --";
    const std::string evilHost = "h' OR '1'='1";
    unsigned long id = sb.AddClient(evil, "real.host");
    ZUClient byName(evil, false, 0);
    ASSERT_EQ(ZUDB_OK, byName.lookup());
    unsigned long got = 0;
    byName.getClientId(got);
    EXPECT_EQ(id, got);
    ZUClient byHost(evilHost, true, 0);
    EXPECT_EQ(ZUDB_NOT_FOUND, byHost.lookup());
    EXPECT_EQ("no client on host \"h' OR '1'='1\"", byHost.getLastError());
    EXPECT_EQ(2, sb.QueryInt("SELECT COUNT(*) FROM client"));
}

// ---- Entities --------------------------------------------------------------------------------

TEST(Entities, ApplicationLeadsToItsInstanceAndBackupSet) {
    Sandbox sb;
    unsigned long inst = sb.AddOracleInstance(OracleSetup("PROD1"));
    unsigned long bs = sb.AddBackupSet(inst, "4F2A-9C11");
    unsigned long app = sb.AddApplication(inst, ZU_APPTYPE_ORACLE_SAP, bs);

    ApplicationId a(app);
    EXPECT_EQ(app, a.getAppIdInfo().appId);  // known before reading
    ASSERT_EQ(ZUDB_OK, a.getApplicationId(nullptr));
    unsigned long id = 0;
    EXPECT_EQ(ZUDB_OK, a.getAppId(id, nullptr));
    EXPECT_EQ(app, id);
    ZUAppType type = ZU_APPTYPE_UNKNOWN;
    EXPECT_EQ(ZUDB_OK, a.getAppType(type, nullptr));
    EXPECT_EQ(ZU_APPTYPE_ORACLE_SAP, type);
    const ZUAppIdInfo& info = a.getAppIdInfo();
    EXPECT_EQ(app, info.appId);
    EXPECT_EQ(inst, info.instanceId);
    EXPECT_EQ(sb.ClientId(), info.clientId);
    EXPECT_EQ(bs, info.backupSetId);
    Instance* i = a.getInstance(nullptr);
    ASSERT_NE(nullptr, i);
    EXPECT_EQ(i, a.getInstance(nullptr));  // owned by the application, same object
    EXPECT_EQ(inst, i->getInstanceId());
    std::string name;
    EXPECT_EQ(ZUDB_OK, i->getInstanceName(name));
    EXPECT_EQ("PROD1", name);
    BackupSet* set = a.getBackupSet(nullptr);
    ASSERT_NE(nullptr, set);
    std::string guid;
    EXPECT_EQ(ZUDB_OK, set->getGUIDStr(guid, nullptr));
    EXPECT_EQ("4F2A-9C11", guid);

    // Unknown application: every getter fails, nothing is handed out.
    ApplicationId missing(app + 1000);
    EXPECT_EQ(ZUDB_NOT_FOUND, missing.getApplicationId(nullptr));
    EXPECT_EQ("no application with id " + std::to_string(app + 1000), missing.getLastError());
    EXPECT_EQ(ZUDB_NOT_FOUND, missing.getAppType(type, nullptr));
    EXPECT_EQ(ZU_APPTYPE_UNKNOWN, type);
    EXPECT_EQ(nullptr, missing.getInstance(nullptr));
    EXPECT_EQ(nullptr, missing.getBackupSet(nullptr));

    // Without a backup set, or with one without GUID.
    unsigned long noSet = sb.AddApplication(inst, ZU_APPTYPE_ORACLE);
    ApplicationId b(noSet);
    EXPECT_EQ(nullptr, b.getBackupSet(nullptr));
    EXPECT_EQ("application " + std::to_string(noSet) + " has no backup set", b.getLastError());
    BackupSet blank(sb.AddBackupSet(inst, ""));
    EXPECT_EQ(ZUDB_NOT_FOUND, blank.getGUIDStr(guid));
    EXPECT_EQ("", guid);
}

TEST(Entities, OracleInstancePropertiesAndMissingOnes) {
    Sandbox sb;
    unsigned long full = sb.AddOracleInstance(OracleSetup("FULL")
                                                  .Home("/u01/app/oracle/19c")
                                                  .OsUser("oradba")
                                                  .ConnectUser("BACKUP_ADMIN")
                                                  .Password("s3cret")
                                                  .Service("FULLSVC")
                                                  .TnsAdmin("/u01/tns")
                                                  .Wallet(true)
                                                  .BackupRole(2));
    OracleInstance o(full);
    std::string v;
    EXPECT_EQ(ZUDB_OK, o.getOracleHome(v));
    EXPECT_EQ("/u01/app/oracle/19c", v);
    EXPECT_EQ(ZUDB_OK, o.getOSUser(v));
    EXPECT_EQ("oradba", v);
    EXPECT_EQ(ZUDB_OK, o.getConnectUser(v));
    EXPECT_EQ("BACKUP_ADMIN", v);
    EXPECT_EQ(ZUDB_OK, o.getTNSServiceName(v));
    EXPECT_EQ("FULLSVC", v);
    EXPECT_EQ(ZUDB_OK, o.getTNSAdmin(v));
    EXPECT_EQ("/u01/tns", v);
    EXPECT_EQ(ZUDB_OK, o.getConnectPassword(v));
    EXPECT_EQ('5', v[0]);  // stored encrypted
    EXPECT_EQ(std::string::npos, v.find("s3cret"));
    bool wallet = false;
    EXPECT_EQ(ZUDB_OK, o.getWalletAuthentication(wallet));
    EXPECT_TRUE(wallet);
    int role = 0;
    EXPECT_EQ(ZUDB_OK, o.getOracleBackupRole(role));
    EXPECT_EQ(2, role);

    // Wallet and role never stored: a status, and the documented defaults.
    SAPInstance bare(sb.AddOracleInstance(OracleSetup("BARE")));
    wallet = true;
    EXPECT_EQ(ZUDB_NOT_FOUND, bare.getWalletAuthentication(wallet));
    EXPECT_FALSE(wallet);
    role = 5;
    EXPECT_EQ(ZUDB_NOT_FOUND, bare.getOracleBackupRole(role));
    EXPECT_EQ(-1, role);

    // A role that is not a number is an error, not a silent SYSDBA.
    unsigned long odd = sb.AddOracleInstance(OracleSetup("ODD"));
    sb.SetProperty(odd, ZuInstanceProperty::kBackupRole, "two");
    OracleInstance oddInst(odd);
    EXPECT_EQ(ZUDB_ERROR, oddInst.getOracleBackupRole(role));
    EXPECT_EQ(-1, role);
    EXPECT_EQ(
        "instance " + std::to_string(odd) + " property \"BackupRole\" is not a number: \"two\"",
        oddInst.getLastError());

    OracleInstance ghost(full + 500);
    EXPECT_EQ(ZUDB_NOT_FOUND, ghost.getOracleHome(v));
    EXPECT_EQ("", v);
    EXPECT_EQ("no instance with id " + std::to_string(full + 500), ghost.getLastError());
}

TEST(Entities, PropertiesAreReadAtThePointInTime) {
    Sandbox sb;
    unsigned long inst = sb.AddInstance("HIST");
    sb.SetProperty(inst, ZuInstanceProperty::kOracleHome, "/old", 100);
    sb.SetProperty(inst, ZuInstanceProperty::kOracleHome, "/new", 200);
    sb.SetProperty(inst, ZuInstanceProperty::kDumpSweepSchedule, "0", 0);
    sb.SetProperty(inst, ZuInstanceProperty::kDumpSweepSchedule, "1", 1000);

    struct Case {
        long when;  // -1: no point in time
        std::string home;
        int homeStatus;
        int associated;
    };
    const std::vector<Case> cases = {
        {-1, "/new", ZUDB_OK, 1},   {50, "", ZUDB_NOT_FOUND, 0}, {100, "/old", ZUDB_OK, 0},
        {199, "/old", ZUDB_OK, 0},  {200, "/new", ZUDB_OK, 0},   {999, "/new", ZUDB_OK, 0},
        {1000, "/new", ZUDB_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        OracleInstance o(inst);
        if (c.when >= 0) o.setPointInTime(ZUDate(c.when));
        std::string home;
        EXPECT_EQ(c.homeStatus, o.getOracleHome(home));
        EXPECT_EQ(c.home, home);
        int associated = -7;
        EXPECT_EQ(ZUDB_OK, o.isInstanceAssociatedToDumpSweepSchedule(associated));
        EXPECT_EQ(c.associated, associated);
    }

    // Through the base class pointer, as callers hold it.
    std::unique_ptr<Instance> base(new OracleInstance(inst));
    base->setPointInTime(ZUDate(150));
    std::string home;
    base->getProperty(ZuInstanceProperty::kOracleHome, home);
    EXPECT_EQ("/old", home);

    // Never associated is "no"; a missing instance is an error.
    int associated = 9;
    Instance plain(sb.AddInstance("PLAIN"));
    EXPECT_EQ(ZUDB_OK, plain.isInstanceAssociatedToDumpSweepSchedule(associated));
    EXPECT_EQ(0, associated);
    Instance ghost(inst + 77);
    associated = 9;
    EXPECT_EQ(ZUDB_NOT_FOUND, ghost.isInstanceAssociatedToDumpSweepSchedule(associated));
    EXPECT_EQ(0, associated);
}

TEST(Entities, RacInstancesInConfiguredOrder) {
    Sandbox sb;
    unsigned long node1 = sb.AddClient("node1", "node1.example.com");
    unsigned long node2 = sb.AddClient("node2", "node2.example.com");
    unsigned long rac = sb.AddRacDatabase("RACDB");
    unsigned long r2 =
        sb.AddRacInstance(rac, node2, RacSetup("RACDB2").Position(2).ConnectUser("SYS"));
    unsigned long r1 = sb.AddRacInstance(
        rac, node1,
        RacSetup("RACDB1").Position(1).Home("/u01/rac").Password("racpw").TnsAdmin("/tns1"));
    unsigned long r3 = sb.AddRacInstance(rac, node1, RacSetup("RACDB3").Position(3));

    std::list<OracleRacInstanceInfo> list;
    ASSERT_EQ(ZUDB_OK, OracleRacInstance::getRacInstanceList(rac, list, nullptr));
    ASSERT_EQ(3u, list.size());
    auto it = list.begin();
    EXPECT_EQ(r1, it->racInstanceId);
    EXPECT_EQ(node1, it->clientId);
    EXPECT_EQ("RACDB1", it->instanceName);
    EXPECT_EQ("/u01/rac", it->oracleHome);
    EXPECT_EQ("/tns1", it->tnsAdmin);
    EXPECT_EQ('5', it->connectPassword[0]);
    ++it;
    EXPECT_EQ(r2, it->racInstanceId);
    EXPECT_EQ("RACDB2", it->instanceName);
    EXPECT_EQ(node2, it->clientId);
    EXPECT_EQ("SYS", it->connectUser);
    EXPECT_EQ("", it->connectPassword);
    ++it;
    EXPECT_EQ("RACDB3", it->instanceName);

    std::string name;
    unsigned long racClient = 0, count = 0;
    std::list<long> ids;
    ASSERT_EQ(ZUDB_OK,
              OracleRacInstance::getRacClientInstanceId(rac, node1, name, racClient, count, ids));
    EXPECT_EQ("RACDB1", name);
    Instance db(rac);
    unsigned long owner = 0;
    db.getClientId(owner);
    EXPECT_EQ(owner, racClient);
    bool isRac = false;
    ZUClient(owner).isRacClient(isRac);
    EXPECT_TRUE(isRac);
    EXPECT_EQ(3u, count);
    EXPECT_EQ((std::list<long>{static_cast<long>(r1), static_cast<long>(r3)}), ids);

    unsigned long elsewhere = sb.AddClient("node9");
    ASSERT_EQ(ZUDB_OK, OracleRacInstance::getRacClientInstanceId(rac, elsewhere, name, racClient,
                                                                 count, ids));
    EXPECT_EQ("", name);
    EXPECT_TRUE(ids.empty());

    EXPECT_EQ(ZUDB_NOT_FOUND, OracleRacInstance::getRacInstanceList(rac + 100, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(ZUDB_NOT_FOUND, OracleRacInstance::getRacClientInstanceId(rac + 100, node1, name,
                                                                        racClient, count, ids));
}

TEST(Entities, ClientsByIdNameOrHostName) {
    Sandbox sb;
    unsigned long c = sb.AddClient("dbnode", "DBNode.Example.COM");
    unsigned long rac = sb.AddClient("cluster", "scan.example.com", true);
    struct Case {
        const char* what;
        ZUClient client;
        int status;
        unsigned long id;
    };
    std::vector<Case> cases;
    cases.push_back({"by id", ZUClient(c), ZUDB_OK, c});
    cases.push_back({"by name", ZUClient("dbnode", false, 0), ZUDB_OK, c});
    cases.push_back({"by host, other case", ZUClient("dbnode.example.com", true, 0), ZUDB_OK, c});
    cases.push_back({"host name is not a client name", ZUClient("dbnode.example.com", false, 0),
                     ZUDB_NOT_FOUND, 0});
    cases.push_back({"client names are exact", ZUClient("DBNODE", false, 0), ZUDB_NOT_FOUND, 0});
    cases.push_back({"unknown id", ZUClient(c + 99), ZUDB_NOT_FOUND, 0});
    cases.push_back({"id wins over name", ZUClient("whatever", false, rac), ZUDB_OK, rac});
    cases.push_back({"no name", ZUClient("", false, 0), ZUDB_BAD_INPUT, 0});
    for (Case& t : cases) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(t.status, t.client.lookup(nullptr));
        unsigned long id = 12345;
        EXPECT_EQ(t.status, t.client.getClientId(id, nullptr));
        EXPECT_EQ(t.id, id);
    }

    ZUClient cl("dbnode.example.com", true, 0);
    std::string s;
    EXPECT_EQ(ZUDB_OK, cl.getName(s, nullptr));  // resolves on demand
    EXPECT_EQ("dbnode", s);
    EXPECT_EQ(ZUDB_OK, cl.getHostName(s));
    EXPECT_EQ("DBNode.Example.COM", s);
    EXPECT_EQ(ZUDB_OK, cl.getHostNameMangled(s));
    EXPECT_EQ("dbnode.example.com*dbnode", s);
    EXPECT_EQ(ZuMangledHostName("DBNode.Example.COM", "dbnode"), s);
    bool isRac = true;
    EXPECT_EQ(ZUDB_OK, cl.isRacClient(isRac, nullptr));
    EXPECT_FALSE(isRac);
    ZUClient r(rac);
    EXPECT_EQ(ZUDB_OK, r.isRacClient(isRac, nullptr));
    EXPECT_TRUE(isRac);
}

TEST(Entities, ZonesetNumber) {
    Sandbox sb;
    unsigned long z = sb.AddZoneset(0x2a);
    unsigned long number = 0;
    ZUZoneset zs(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int>(z))));
    EXPECT_EQ(ZUDB_OK, zs.getZonesetNumber(number, nullptr));
    EXPECT_EQ(0x2aul, number);
    // A negative id widened with its sign simply names no zoneset.
    ZUZoneset negative(static_cast<uint64_t>(static_cast<int64_t>(-1)));
    number = 7;
    EXPECT_EQ(ZUDB_NOT_FOUND, negative.getZonesetNumber(number, nullptr));
    EXPECT_EQ(0ul, number);
}

TEST(Entities, CallerConnectionIsUsedWhenGiven) {
    Sandbox sb;
    sb.AddZoneset(1);  // id 1 in the registry's database
    // A second database, not the one the registry names.
    ZuDatabase other;
    ASSERT_EQ(ZUDB_OK, other.create(sb.Path("other.db")));
    ASSERT_EQ(ZUDB_OK, other.exec("INSERT INTO zoneset (id, number) VALUES (1, 99)"));
    unsigned long number = 0;
    ZUZoneset zs(1);
    EXPECT_EQ(ZUDB_OK, zs.getZonesetNumber(number, &other));
    EXPECT_EQ(99ul, number);
    EXPECT_EQ(ZUDB_OK, zs.getZonesetNumber(number, nullptr));
    EXPECT_EQ(1ul, number);
    ZuDatabase closed;
    EXPECT_EQ(ZUDB_ERROR, zs.getZonesetNumber(number, &closed));
    EXPECT_EQ("the database connection given is not open", zs.getLastError());
}

TEST(Entities, CorruptOrMissingDatabaseGivesAnErrorNotACrash) {
    Sandbox sb;
    unsigned long inst = sb.AddOracleInstance(OracleSetup("X"));
    unsigned long app = sb.AddApplication(inst, ZU_APPTYPE_ORACLE);
    sb.Db().close();
    // Overwrite the database with noise, keeping the file.
    ASSERT_TRUE(CQiFile::WriteWholeFile(sb.DatabasePath(), std::string(8192, '\x5a')).Success());
    ApplicationId a(app);
    EXPECT_EQ(ZUDB_ERROR, a.getApplicationId(nullptr));
    EXPECT_EQ(
        "cannot read the management database " + sb.DatabasePath() + ": file is not a database",
        a.getLastError());
    EXPECT_EQ(nullptr, a.getInstance(nullptr));
    ZUClient c(1);
    EXPECT_EQ(ZUDB_ERROR, c.lookup());
    std::list<OracleRacInstanceInfo> list;
    EXPECT_EQ(ZUDB_ERROR, OracleRacInstance::getRacInstanceList(inst, list));

    ASSERT_EQ(0, unlink(sb.DatabasePath().c_str()));
    OracleInstance o(inst);
    std::string home;
    EXPECT_EQ(ZUDB_ERROR, o.getOracleHome(home));
    EXPECT_EQ("cannot open the management database " + sb.DatabasePath() +
                  ": unable to open database file",
              o.getLastError());
}

}  // namespace

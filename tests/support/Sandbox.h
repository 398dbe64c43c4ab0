// A whole platform installation in a temporary folder, for tests.
//
//   oratest::Sandbox sb;                                   // registry, dirs, database, key
//   auto client = sb.AddClient("node1", "node1.example.com");
//   auto inst = sb.AddOracleInstance(oratest::OracleSetup("ORCL").Client(client).Password("pw"));
//   auto bs = sb.AddBackupSet(inst, "guid-1");
//   auto app = sb.AddApplication(inst, ZU_APPTYPE_ORACLE, bs);
//   auto mp = sb.AddMountPath(sb.AddClient("ma1"));       // folder created under the sandbox
//   sb.MapMountPath(app, mp);
//
// Built on TempRegistry (the registry, ZU_REGISTRY_DIR, Base and EventManager values and their
// folders), the constructor adds, in the same fresh folder (made 0755 so test users reach it):
//   mgmt.db              Hubnode/sManagementDatabase (schema applied)
//   keys/password.key    Base/sPasswordKeyFile (mode 0600, in a 0700 folder)
//   mounts/              where AddMountPath puts mount path folders
// plus Base/sPhysicalMachine ("sbhost") and a database client row for the instance's client name
// (ClientName(), ClientId()) on that host. The destructor restores the environment and removes
// the folder with everything in it.
//
// Failures in the set-up throw std::runtime_error with the reason (a test then fails loudly).
// One sandbox at a time per process: it sets a process-wide environment variable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TempRegistry.h"
#include "platform/Database.h"
#include "platform/Entities.h"

namespace oratest {

// Properties of an Oracle (or SAP) instance. Unset optional values are not stored at all, so a
// test can exercise "property missing". The password is given in plain text and stored
// encrypted with the sandbox's key, unless StoredPassword() gives the stored text verbatim.
class OracleSetup {
  public:
    explicit OracleSetup(std::string sid = "ORCL") : name(std::move(sid)) {}
    OracleSetup& Client(unsigned long id) {
        clientId = id;
        return *this;
    }
    OracleSetup& Home(std::string v) {
        oracleHome = std::move(v);
        return *this;
    }
    OracleSetup& OsUser(std::string v) {
        osUser = std::move(v);
        return *this;
    }
    OracleSetup& ConnectUser(std::string v) {
        connectUser = std::move(v);
        return *this;
    }
    OracleSetup& Password(std::string v) {
        password = std::move(v);
        hasPassword = true;
        return *this;
    }
    OracleSetup& StoredPassword(std::string v) {
        storedPassword = std::move(v);
        hasStored = true;
        return *this;
    }
    OracleSetup& Service(std::string v) {
        tnsServiceName = std::move(v);
        return *this;
    }
    OracleSetup& TnsAdmin(std::string v) {
        tnsAdmin = std::move(v);
        return *this;
    }
    OracleSetup& Wallet(bool v) {
        wallet = v ? 1 : 0;
        return *this;
    }
    OracleSetup& BackupRole(int v) {
        backupRole = v;
        hasBackupRole = true;
        return *this;
    }
    OracleSetup& DumpSweep(bool v) {
        dumpSweep = v ? 1 : 0;
        return *this;
    }

    std::string name;
    unsigned long clientId = 0;  // 0: the sandbox's own client
    std::string oracleHome = "/opt/oracle/product/19c";
    std::string osUser = "oracle";
    std::string connectUser = "sys";
    std::string password;
    bool hasPassword = false;
    std::string storedPassword;
    bool hasStored = false;
    std::string tnsServiceName = "ORCLSVC";
    std::string tnsAdmin;
    int wallet = -1;  // -1: not stored
    int backupRole = 0;
    bool hasBackupRole = false;
    int dumpSweep = -1;  // -1: not stored
};

// One RAC instance of a RAC database (password in plain text, stored encrypted).
class RacSetup {
  public:
    explicit RacSetup(std::string instanceName) : name(std::move(instanceName)) {}
    RacSetup& Home(std::string v) {
        oracleHome = std::move(v);
        return *this;
    }
    RacSetup& OsUser(std::string v) {
        osUser = std::move(v);
        return *this;
    }
    RacSetup& ConnectUser(std::string v) {
        connectUser = std::move(v);
        return *this;
    }
    RacSetup& Password(std::string v) {
        password = std::move(v);
        return *this;
    }
    RacSetup& Service(std::string v) {
        tnsServiceName = std::move(v);
        return *this;
    }
    RacSetup& TnsAdmin(std::string v) {
        tnsAdmin = std::move(v);
        return *this;
    }
    RacSetup& Position(int v) {
        position = v;
        return *this;
    }

    std::string name;
    std::string oracleHome = "/opt/oracle/product/19c";
    std::string osUser = "oracle";
    std::string connectUser = "sys";
    std::string password;
    std::string tnsServiceName = "RACSVC";
    std::string tnsAdmin;
    int position = 0;
};

class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Folders and files.
    TempRegistry& Registry() { return m_registry; }
    const std::string& Root() const { return m_registry.Dir(); }
    std::string Path(const std::string& relative) const { return Root() + "/" + relative; }
    std::string RegistryRoot() const { return m_registry.Root(); }
    std::string InstallDir() const { return m_registry.Home(); }
    std::string TempDir() const { return m_registry.Temp(); }
    std::string LogDir() const { return m_registry.LogDir(); }
    std::string JobResultsDir() const { return m_registry.JobResults(); }
    std::string DatabasePath() const { return Path("mgmt.db"); }
    std::string KeyPath() const { return Path("keys/password.key"); }

    // Registry values of the focus instance.
    void SetRegistry(const std::string& section, const std::string& key, const std::string& value);
    void DeleteRegistry(const std::string& section, const std::string& key);

    // The sandbox's own connection to its database.
    ZuDatabase& Db() { return m_db; }
    // Runs constant SQL (for a test that needs a shape no builder makes).
    void Exec(const std::string& sql);

    // The client of this host.
    const std::string& ClientName() const { return m_clientName; }
    unsigned long ClientId() const { return m_clientId; }

    // Builders; each returns the new row's id. Ids are assigned by the database.
    unsigned long AddClient(const std::string& name, const std::string& hostName = "",
                            bool isRac = false);
    unsigned long AddZoneset(unsigned long number);
    unsigned long AddInstance(const std::string& name, unsigned long clientId = 0);
    void SetProperty(unsigned long instanceId, const std::string& name, const std::string& value,
                     long since = 0);
    unsigned long AddOracleInstance(const OracleSetup& setup);
    // A RAC database: an instance on a RAC client (made when racClientId is 0).
    unsigned long AddRacDatabase(const std::string& name, unsigned long racClientId = 0);
    unsigned long AddRacInstance(unsigned long racDatabaseId, unsigned long nodeClientId,
                                 const RacSetup& setup);
    unsigned long AddBackupSet(unsigned long instanceId, const std::string& guid,
                               const std::string& name = "default");
    // An application (subclient) of an instance on the instance's client.
    unsigned long AddApplication(unsigned long instanceId, int appType,
                                 unsigned long backupSetId = 0,
                                 const std::string& name = "default");
    // The common trio in one call: an Oracle instance (setup), a backup set with `guid` ("GUID-"
    // and the SID when empty) and an application of `appType` (22 Oracle, 61 SAP) on it.
    struct SubclientIds {
        unsigned long instance = 0;
        unsigned long backupSet = 0;
        unsigned long app = 0;
    };
    SubclientIds AddOracleSubclient(const OracleSetup& setup, int appType = ZU_APPTYPE_ORACLE,
                                    const std::string& guid = "");
    // A mount path on media agent maClientId; the folder is created (under Root()/mounts when
    // `path` is empty). Its library name is "lib<id>".
    unsigned long AddMountPath(unsigned long maClientId, const std::string& path = "");
    std::string MountPathDir(unsigned long mountPathId);
    void MapMountPath(unsigned long appId, unsigned long mountPathId, long long state = 1);
    bool IsMapped(unsigned long appId, unsigned long mountPathId);
    // The log-backup folder of an application on a mount path (not created).
    std::string LogBackupFolder(unsigned long appId, unsigned long mountPathId);
    // Writes a file (creating folders) and returns its path; a relative path is taken inside the
    // sandbox (Path()).
    std::string WriteFile(const std::string& path, const std::string& content);
    unsigned long AddIndexItem(unsigned long clientId, unsigned long instanceId,
                               unsigned long subclientId, const std::string& name,
                               long long backupTime, long long jobId = 0);
    // Makes storage operation `operation` fail: a non-zero status is returned by the call, a
    // non-zero error code is reported the way the operation reports its errors.
    void InjectFault(const std::string& operation, long long status, long long errorCode = 0,
                     const std::string& errorText = "");

    // Encrypts with the sandbox's key.
    std::string Encrypt(const std::string& plain);

    // A number from a single-value query (for checks).
    long long QueryInt(const std::string& sql);

  private:
    TempRegistry m_registry;
    ZuDatabase m_db;
    std::string m_clientName;
    unsigned long m_clientId = 0;
};

}  // namespace oratest

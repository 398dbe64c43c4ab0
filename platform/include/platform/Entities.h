// Management entities read from the management database: applications (subclients), instances
// with their properties, RAC instances, backup sets, clients and zonesets.
//
// Every operation that reads the database takes an optional connection `conn` last: a
// ZuDatabase* (Database.h) or null to open the registry's database for the call. Operations
// return ZUDB_OK (0) or another ZuDbStatus and put results in out-arguments; on failure the
// out-arguments are cleared (strings emptied, numbers 0) and getLastError() says why. Nothing
// throws. Objects are not thread-safe; use one per thread.
//
// Instance properties have a history: each value is valid from a time on ("since", seconds since
// the epoch). An Instance reads the values in effect at its point in time (setPointInTime), or
// the latest values when none is set.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "platform/Database.h"
#include "platform/Export.h"

// Application types the library tells apart (the enumeration is open: other values occur).
enum ZUAppType : int {
    ZU_APPTYPE_UNKNOWN = 0,
    ZU_APPTYPE_ORACLE = 22,
    ZU_APPTYPE_ORACLE_SAP = 61,
    ZU_APPTYPE_ORACLE_RAC = 80,
    ZU_APPTYPE_DOCUMENTUM = 128,
};

// Names of instance properties in the database.
namespace ZuInstanceProperty {
constexpr const char* kOracleHome = "OracleHome";
constexpr const char* kOSUser = "OSUser";
constexpr const char* kConnectUser = "ConnectUser";
constexpr const char* kConnectPassword = "ConnectPassword";  // encrypted (ZUPassword)
constexpr const char* kTNSServiceName = "TNSServiceName";
constexpr const char* kTNSAdmin = "TNSAdmin";
constexpr const char* kWalletAuthentication = "WalletAuthentication";  // "1"/"0"
constexpr const char* kBackupRole = "BackupRole";                      // integer; 2 = SYSBACKUP
constexpr const char* kDumpSweepSchedule = "DumpSweepSchedule";  // integer; non-zero = associated
}  // namespace ZuInstanceProperty

// A point in time, seconds since the epoch.
class ZU_EXPORT ZUDate {
  public:
    ZUDate() = default;
    explicit ZUDate(const long& time) : m_time(time), m_set(true) {}
    long getTime() const { return m_time; }
    bool isSet() const { return m_set; }

  private:
    long m_time = 0;
    bool m_set = false;
};

class ZU_EXPORT Instance {
  public:
    explicit Instance(unsigned long instanceId);
    virtual ~Instance();

    unsigned long getInstanceId() const { return m_id; }
    // The instance's name (for Oracle: the SID).
    int getInstanceName(std::string& name, void* conn = nullptr);
    // The client that hosts the instance (for RAC: the RAC client).
    int getClientId(unsigned long& clientId, void* conn = nullptr);

    // Properties are read as they were at `when` from now on.
    virtual void setPointInTime(const ZUDate& when);
    const ZUDate& getPointInTime() const { return m_when; }

    // associated: non-zero when the instance belongs to a dump sweep schedule (0 when the property
    // was never set). ZUDB_NOT_FOUND when the instance does not exist.
    int isInstanceAssociatedToDumpSweepSchedule(int& associated, void* conn = nullptr);

    // Any property by name at the point in time. ZUDB_NOT_FOUND when the instance does not exist or
    // the property has no value at that time.
    int getProperty(const std::string& name, std::string& value, void* conn = nullptr);

    const std::string& getLastError() const { return m_lastError; }

  protected:
    int getIntProperty(const char* name, long long& value, void* conn);
    unsigned long m_id;
    ZUDate m_when;
    std::string m_lastError;
};

class ZU_EXPORT OracleInstance : public Instance {
  public:
    explicit OracleInstance(unsigned long instanceId);
    ~OracleInstance() override;

    int getOracleHome(std::string& value, void* conn = nullptr);
    int getOSUser(std::string& value, void* conn = nullptr);
    int getConnectUser(std::string& value, void* conn = nullptr);
    // As stored: the encrypted text.
    int getConnectPassword(std::string& value, void* conn = nullptr);
    int getTNSServiceName(std::string& value, void* conn = nullptr);
    int getTNSAdmin(std::string& value, void* conn = nullptr);
    // 0 on success; ZUDB_NOT_FOUND when the property is not set (wallet stays false).
    int getWalletAuthentication(bool& wallet, void* conn = nullptr);
    // 0 on success; ZUDB_NOT_FOUND when not set (role becomes -1).
    int getOracleBackupRole(int& role, void* conn = nullptr);
};

// The SAP variant: the same properties.
class ZU_EXPORT SAPInstance : public OracleInstance {
  public:
    explicit SAPInstance(unsigned long instanceId);
    ~SAPInstance() override;
};

// One RAC instance of a RAC database, on one node.
struct ZU_EXPORT OracleRacInstanceInfo {
    unsigned long racInstanceId = 0;  // the record's own id
    unsigned long clientId = 0;       // the node that runs it
    std::string instanceName;
    std::string oracleHome;
    std::string osUser;
    std::string connectUser;
    std::string connectPassword;  // encrypted
    std::string tnsServiceName;
    std::string tnsAdmin;
};

class ZU_EXPORT OracleRacInstance {
  public:
    // The RAC instances of the RAC database `instanceId`, in their configured order (replaces
    // list). ZUDB_NOT_FOUND when the database instance does not exist; an existing one without
    // RAC instances gives ZUDB_OK and an empty list.
    static int getRacInstanceList(unsigned long instanceId, std::list<OracleRacInstanceInfo>& list,
                                  void* conn = nullptr);
    // For the RAC database `instanceId` and the node `clientId`: name = the name of the first RAC
    // instance on that node (empty when none), racClientId = the RAC client that owns the database,
    // racInstanceCount = the number of RAC instances of the database, ids = the ids of the RAC
    // instances on that node in configured order. ZUDB_NOT_FOUND when the database does not exist.
    static int getRacClientInstanceId(unsigned long instanceId, unsigned long clientId,
                                      std::string& name, unsigned long& racClientId,
                                      unsigned long& racInstanceCount, std::list<long>& ids,
                                      void* conn = nullptr);
};

class ZU_EXPORT BackupSet {
  public:
    explicit BackupSet(unsigned long backupSetId);
    unsigned long getBackupSetId() const { return m_id; }
    int getName(std::string& name, void* conn = nullptr);
    // ZUDB_NOT_FOUND when the backup set does not exist or has no GUID.
    int getGUIDStr(std::string& guid, void* conn = nullptr);
    const std::string& getLastError() const { return m_lastError; }

  private:
    unsigned long m_id;
    std::string m_lastError;
};

// The ids of an application; the first field is the application id.
struct ZU_EXPORT ZUAppIdInfo {
    uint64_t appId = 0;
    uint64_t clientId = 0;
    uint64_t instanceId = 0;
    uint64_t backupSetId = 0;
    int appType = 0;
};

// An application: one subclient of an instance.
class ZU_EXPORT ApplicationId {
  public:
    explicit ApplicationId(unsigned long appId);
    ~ApplicationId();
    ApplicationId(const ApplicationId&) = delete;
    ApplicationId& operator=(const ApplicationId&) = delete;

    // Reads the application from the database. ZUDB_NOT_FOUND when it does not exist.
    int getApplicationId(void* conn = nullptr);
    // The getters below read the application first when that has not been done.
    int getAppId(unsigned long& id, void* conn = nullptr);
    int getAppType(ZUAppType& type, void* conn = nullptr);
    // The application's instance / backup set, owned by this object (valid while it lives); null
    // on failure.
    Instance* getInstance(void* conn = nullptr);
    BackupSet* getBackupSet(void* conn = nullptr);
    // Filled by getApplicationId; before that only appId is set.
    const ZUAppIdInfo& getAppIdInfo() const { return m_info; }
    const std::string& getLastError() const { return m_lastError; }

  private:
    int ensureLoaded(void* conn);
    ZUAppIdInfo m_info;
    bool m_loaded = false;
    std::unique_ptr<Instance> m_instance;
    std::unique_ptr<BackupSet> m_backupSet;
    std::string m_lastError;
};

// The mangled host name of a client: its host name in lower case, "*", its client name. The "*"
// marks a name as mangled for callers that pass such names through unchanged.
ZU_EXPORT std::string ZuMangledHostName(const std::string& hostName, const std::string& clientName);

class ZU_EXPORT ZUClient {
  public:
    explicit ZUClient(unsigned long clientId);
    // By name: the client name, or the host name when nameIsHostName (host names compare without
    // regard to ASCII case; of several clients on one host the lowest id wins). A non-zero clientId
    // takes precedence over the name.
    ZUClient(const std::string& name, bool nameIsHostName, unsigned long clientId);

    // Resolves the client. ZUDB_NOT_FOUND when no such client exists.
    int lookup(void* conn = nullptr);
    // The getters resolve the client first when lookup has not succeeded yet.
    int getClientId(unsigned long& id, void* conn = nullptr);
    int getName(std::string& name, void* conn = nullptr);
    int getHostName(std::string& hostName, void* conn = nullptr);
    int isRacClient(bool& isRac, void* conn = nullptr);
    int getHostNameMangled(std::string& mangled, void* conn = nullptr);
    const std::string& getLastError() const { return m_lastError; }

  private:
    std::string m_key;
    bool m_byHostName = false;
    unsigned long m_id = 0;
    bool m_resolved = false;
    std::string m_name;
    std::string m_hostName;
    bool m_isRac = false;
    std::string m_lastError;
};

// The management domain.
class ZU_EXPORT ZUZoneset {
  public:
    explicit ZUZoneset(uint64_t zonesetId);
    // ZUDB_NOT_FOUND when the zoneset does not exist.
    int getZonesetNumber(unsigned long& number, void* conn = nullptr);
    const std::string& getLastError() const { return m_lastError; }

  private:
    uint64_t m_id;
    std::string m_lastError;
};

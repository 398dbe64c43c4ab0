#include "platform/Entities.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

// The connection for one entity call; a failure to open it becomes the entity's last error.
bool Connect(ZuDbHandle& h, std::string& lastError) {
    if (h.ok()) return true;
    lastError = h.error();
    return false;
}

int StatementFailed(const ZuStatement& st, std::string& lastError) {
    lastError = "management database query failed: " + st.error();
    return ZUDB_ERROR;
}

// Runs a lookup of one row by id and hands the row to `read`; a missing row names `what`.
template <typename Read>
int LookUpById(void* conn, const char* sql, uint64_t id, const char* what, std::string& lastError,
               Read read) {
    ZuDbHandle h(conn);
    if (!Connect(h, lastError)) return ZUDB_ERROR;
    ZuStatement st(h.db(), sql);
    // Ids above INT64_MAX cannot be stored; they wrap to negatives and simply match nothing.
    st.bind(1, static_cast<int64_t>(id));
    int rc = st.step();
    if (rc == ZuStatement::kError) return StatementFailed(st, lastError);
    if (rc != ZuStatement::kRow) {
        lastError = std::string("no ") + what + " with id " + std::to_string(id);
        return ZUDB_NOT_FOUND;
    }
    return read(st);
}

bool ParseLongLong(const std::string& text, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

}  // namespace

// ---- Instance ------------------------------------------------------------------------------

Instance::Instance(unsigned long instanceId) : m_id(instanceId) {}
Instance::~Instance() = default;

void Instance::setPointInTime(const ZUDate& when) {
    m_when = when;
}

int Instance::getInstanceName(std::string& name, void* conn) {
    name.clear();
    return LookUpById(conn, "SELECT name FROM instance WHERE id = ?1", m_id, "instance",
                      m_lastError, [&](ZuStatement& st) {
                          name = st.text(0);
                          return ZUDB_OK;
                      });
}

int Instance::getClientId(unsigned long& clientId, void* conn) {
    clientId = 0;
    return LookUpById(conn, "SELECT client_id FROM instance WHERE id = ?1", m_id, "instance",
                      m_lastError, [&](ZuStatement& st) {
                          clientId = static_cast<unsigned long>(st.int64(0));
                          return ZUDB_OK;
                      });
}

int Instance::getProperty(const std::string& name, std::string& value, void* conn) {
    value.clear();
    ZuDbHandle h(conn);
    if (!Connect(h, m_lastError)) return ZUDB_ERROR;
    // The instance row decides "no such instance" apart from "property not set".
    ZuStatement st(h.db(),
                   "SELECT i.id, (SELECT p.value FROM instance_property p"
                   "  WHERE p.instance_id = i.id AND p.name = ?2 AND p.since <= ?3"
                   "  ORDER BY p.since DESC LIMIT 1)"
                   " FROM instance i WHERE i.id = ?1");
    st.bind(1, static_cast<int64_t>(m_id)).bind(2, name);
    st.bind(3, m_when.isSet() ? static_cast<int64_t>(m_when.getTime())
                              : static_cast<int64_t>(INT64_MAX));
    int rc = st.step();
    if (rc == ZuStatement::kError) return StatementFailed(st, m_lastError);
    if (rc != ZuStatement::kRow) {
        m_lastError = "no instance with id " + std::to_string(m_id);
        return ZUDB_NOT_FOUND;
    }
    if (st.isNull(1)) {
        m_lastError =
            "instance " + std::to_string(m_id) + " has no property \"" + name + "\"" +
            (m_when.isSet() ? " at time " + std::to_string(m_when.getTime()) : std::string());
        return ZUDB_NOT_FOUND;
    }
    value = st.text(1);
    return ZUDB_OK;
}

int Instance::getIntProperty(const char* name, long long& value, void* conn) {
    std::string text;
    int rc = getProperty(name, text, conn);
    if (rc != ZUDB_OK) return rc;
    if (!ParseLongLong(text, &value)) {
        m_lastError = "instance " + std::to_string(m_id) + " property \"" + name +
                      "\" is not a number: \"" + text + "\"";
        return ZUDB_ERROR;
    }
    return ZUDB_OK;
}

int Instance::isInstanceAssociatedToDumpSweepSchedule(int& associated, void* conn) {
    associated = 0;
    long long v = 0;
    int rc = getIntProperty(ZuInstanceProperty::kDumpSweepSchedule, v, conn);
    if (rc == ZUDB_NOT_FOUND) {
        // Never associated is a plain "no", unless the instance itself is missing.
        std::string name;
        rc = getInstanceName(name, conn);
        return rc;
    }
    if (rc != ZUDB_OK) return rc;
    associated = v != 0 ? 1 : 0;
    return ZUDB_OK;
}

// ---- OracleInstance ------------------------------------------------------------------------

OracleInstance::OracleInstance(unsigned long instanceId) : Instance(instanceId) {}
OracleInstance::~OracleInstance() = default;

int OracleInstance::getOracleHome(std::string& v, void* conn) {
    return getProperty(ZuInstanceProperty::kOracleHome, v, conn);
}
int OracleInstance::getOSUser(std::string& v, void* conn) {
    return getProperty(ZuInstanceProperty::kOSUser, v, conn);
}
int OracleInstance::getConnectUser(std::string& v, void* conn) {
    return getProperty(ZuInstanceProperty::kConnectUser, v, conn);
}
int OracleInstance::getConnectPassword(std::string& v, void* conn) {
    return getProperty(ZuInstanceProperty::kConnectPassword, v, conn);
}
int OracleInstance::getTNSServiceName(std::string& v, void* conn) {
    return getProperty(ZuInstanceProperty::kTNSServiceName, v, conn);
}
int OracleInstance::getTNSAdmin(std::string& v, void* conn) {
    return getProperty(ZuInstanceProperty::kTNSAdmin, v, conn);
}

int OracleInstance::getWalletAuthentication(bool& wallet, void* conn) {
    wallet = false;
    long long v = 0;
    int rc = getIntProperty(ZuInstanceProperty::kWalletAuthentication, v, conn);
    if (rc == ZUDB_OK) wallet = v != 0;
    return rc;
}

int OracleInstance::getOracleBackupRole(int& role, void* conn) {
    role = -1;
    long long v = 0;
    int rc = getIntProperty(ZuInstanceProperty::kBackupRole, v, conn);
    if (rc != ZUDB_OK) return rc;
    if (v < INT_MIN || v > INT_MAX) {
        m_lastError = "instance " + std::to_string(m_id) + " backup role out of range";
        return ZUDB_ERROR;
    }
    role = static_cast<int>(v);
    return ZUDB_OK;
}

SAPInstance::SAPInstance(unsigned long instanceId) : OracleInstance(instanceId) {}
SAPInstance::~SAPInstance() = default;

// ---- OracleRacInstance ---------------------------------------------------------------------

namespace {

bool InstanceExists(ZuDatabase& db, unsigned long id, int* status) {
    ZuStatement st(db, "SELECT 1 FROM instance WHERE id = ?1");
    st.bind(1, static_cast<int64_t>(id));
    int rc = st.step();
    *status = rc == ZuStatement::kRow    ? ZUDB_OK
              : rc == ZuStatement::kDone ? ZUDB_NOT_FOUND
                                         : ZUDB_ERROR;
    return rc == ZuStatement::kRow;
}

}  // namespace

int OracleRacInstance::getRacInstanceList(unsigned long instanceId,
                                          std::list<OracleRacInstanceInfo>& list, void* conn) {
    list.clear();
    ZuDbHandle h(conn);
    if (!h.ok()) return ZUDB_ERROR;
    int status = ZUDB_OK;
    if (!InstanceExists(h.db(), instanceId, &status)) return status;
    ZuStatement st(h.db(),
                   "SELECT id, client_id, instance_name, oracle_home, os_user, connect_user,"
                   " connect_password, tns_service_name, tns_admin FROM rac_instance"
                   " WHERE instance_id = ?1 ORDER BY position, id");
    st.bind(1, static_cast<int64_t>(instanceId));
    int rc;
    while ((rc = st.step()) == ZuStatement::kRow) {
        OracleRacInstanceInfo info;
        info.racInstanceId = static_cast<unsigned long>(st.int64(0));
        info.clientId = static_cast<unsigned long>(st.int64(1));
        info.instanceName = st.text(2);
        info.oracleHome = st.text(3);
        info.osUser = st.text(4);
        info.connectUser = st.text(5);
        info.connectPassword = st.text(6);
        info.tnsServiceName = st.text(7);
        info.tnsAdmin = st.text(8);
        list.push_back(std::move(info));
    }
    if (rc == ZuStatement::kError) {
        list.clear();
        return ZUDB_ERROR;
    }
    return ZUDB_OK;
}

int OracleRacInstance::getRacClientInstanceId(unsigned long instanceId, unsigned long clientId,
                                              std::string& name, unsigned long& racClientId,
                                              unsigned long& racInstanceCount, std::list<long>& ids,
                                              void* conn) {
    name.clear();
    racClientId = 0;
    racInstanceCount = 0;
    ids.clear();
    ZuDbHandle h(conn);
    if (!h.ok()) return ZUDB_ERROR;
    ZuStatement owner(
        h.db(),
        "SELECT client_id, (SELECT COUNT(*) FROM rac_instance r WHERE r.instance_id = i.id)"
        " FROM instance i WHERE i.id = ?1");
    owner.bind(1, static_cast<int64_t>(instanceId));
    int rc = owner.step();
    if (rc == ZuStatement::kError) return ZUDB_ERROR;
    if (rc != ZuStatement::kRow) return ZUDB_NOT_FOUND;
    unsigned long owning = static_cast<unsigned long>(owner.int64(0));
    unsigned long count = static_cast<unsigned long>(owner.int64(1));

    ZuStatement st(
        h.db(),
        "SELECT id, instance_name FROM rac_instance WHERE instance_id = ?1 AND client_id = ?2"
        " ORDER BY position, id");
    st.bind(1, static_cast<int64_t>(instanceId)).bind(2, static_cast<int64_t>(clientId));
    std::string first;
    std::list<long> found;
    while ((rc = st.step()) == ZuStatement::kRow) {
        if (found.empty()) first = st.text(1);
        found.push_back(static_cast<long>(st.int64(0)));
    }
    if (rc == ZuStatement::kError) return ZUDB_ERROR;
    name = first;
    racClientId = owning;
    racInstanceCount = count;
    ids.swap(found);
    return ZUDB_OK;
}

// ---- BackupSet -----------------------------------------------------------------------------

BackupSet::BackupSet(unsigned long backupSetId) : m_id(backupSetId) {}

int BackupSet::getName(std::string& name, void* conn) {
    name.clear();
    return LookUpById(conn, "SELECT name FROM backup_set WHERE id = ?1", m_id, "backup set",
                      m_lastError, [&](ZuStatement& st) {
                          name = st.text(0);
                          return ZUDB_OK;
                      });
}

int BackupSet::getGUIDStr(std::string& guid, void* conn) {
    guid.clear();
    return LookUpById(conn, "SELECT guid FROM backup_set WHERE id = ?1", m_id, "backup set",
                      m_lastError, [&](ZuStatement& st) {
                          std::string value = st.text(0);
                          if (value.empty()) {
                              m_lastError = "backup set " + std::to_string(m_id) + " has no GUID";
                              return static_cast<int>(ZUDB_NOT_FOUND);
                          }
                          guid = value;
                          return static_cast<int>(ZUDB_OK);
                      });
}

// ---- ApplicationId -------------------------------------------------------------------------

ApplicationId::ApplicationId(unsigned long appId) {
    m_info.appId = appId;
}
ApplicationId::~ApplicationId() = default;

int ApplicationId::getApplicationId(void* conn) {
    ZuDbHandle h(conn);
    if (!Connect(h, m_lastError)) return ZUDB_ERROR;
    ZuStatement st(
        h.db(),
        "SELECT client_id, instance_id, backup_set_id, app_type FROM application WHERE id = ?1");
    st.bind(1, static_cast<int64_t>(m_info.appId));
    int rc = st.step();
    if (rc == ZuStatement::kError) return StatementFailed(st, m_lastError);
    if (rc != ZuStatement::kRow) {
        m_lastError = "no application with id " + std::to_string(m_info.appId);
        return ZUDB_NOT_FOUND;
    }
    m_info.clientId = static_cast<uint64_t>(st.int64(0));
    m_info.instanceId = static_cast<uint64_t>(st.int64(1));
    m_info.backupSetId = st.isNull(2) ? 0 : static_cast<uint64_t>(st.int64(2));
    m_info.appType = static_cast<int>(st.int64(3));
    m_loaded = true;
    m_instance.reset();
    m_backupSet.reset();
    return ZUDB_OK;
}

int ApplicationId::ensureLoaded(void* conn) {
    return m_loaded ? ZUDB_OK : getApplicationId(conn);
}

int ApplicationId::getAppId(unsigned long& id, void* conn) {
    id = 0;
    int rc = ensureLoaded(conn);
    if (rc == ZUDB_OK) id = static_cast<unsigned long>(m_info.appId);
    return rc;
}

int ApplicationId::getAppType(ZUAppType& type, void* conn) {
    type = ZU_APPTYPE_UNKNOWN;
    int rc = ensureLoaded(conn);
    if (rc == ZUDB_OK) type = static_cast<ZUAppType>(m_info.appType);
    return rc;
}

Instance* ApplicationId::getInstance(void* conn) {
    if (ensureLoaded(conn) != ZUDB_OK) return nullptr;
    if (!m_instance)
        m_instance = std::make_unique<Instance>(static_cast<unsigned long>(m_info.instanceId));
    return m_instance.get();
}

BackupSet* ApplicationId::getBackupSet(void* conn) {
    if (ensureLoaded(conn) != ZUDB_OK) return nullptr;
    if (m_info.backupSetId == 0) {
        m_lastError = "application " + std::to_string(m_info.appId) + " has no backup set";
        return nullptr;
    }
    if (!m_backupSet)
        m_backupSet = std::make_unique<BackupSet>(static_cast<unsigned long>(m_info.backupSetId));
    return m_backupSet.get();
}

// ---- ZUClient ------------------------------------------------------------------------------

std::string ZuMangledHostName(const std::string& hostName, const std::string& clientName) {
    std::string lower = hostName;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower + "*" + clientName;
}

ZUClient::ZUClient(unsigned long clientId) : m_id(clientId) {}

ZUClient::ZUClient(const std::string& name, bool nameIsHostName, unsigned long clientId)
    : m_key(name), m_byHostName(nameIsHostName), m_id(clientId) {}

int ZUClient::lookup(void* conn) {
    m_resolved = false;
    ZuDbHandle h(conn);
    if (!Connect(h, m_lastError)) return ZUDB_ERROR;
    const char* sql;
    if (m_id != 0) {
        sql = "SELECT id, name, host_name, is_rac FROM client WHERE id = ?1";
    } else if (m_byHostName) {
        sql =
            "SELECT id, name, host_name, is_rac FROM client WHERE lower(host_name) = lower(?2)"
            " ORDER BY id LIMIT 1";
    } else {
        sql = "SELECT id, name, host_name, is_rac FROM client WHERE name = ?2";
    }
    if (m_id == 0 && m_key.empty()) {
        m_lastError = "no client name given";
        return ZUDB_BAD_INPUT;
    }
    ZuStatement st(h.db(), sql);
    if (m_id != 0) {
        st.bind(1, static_cast<int64_t>(m_id));
    } else {
        st.bind(2, m_key);
    }
    int rc = st.step();
    if (rc == ZuStatement::kError) return StatementFailed(st, m_lastError);
    if (rc != ZuStatement::kRow) {
        m_lastError =
            m_id != 0 ? "no client with id " + std::to_string(m_id)
                      : std::string(m_byHostName ? "no client on host \"" : "no client named \"") +
                            m_key + "\"";
        return ZUDB_NOT_FOUND;
    }
    m_id = static_cast<unsigned long>(st.int64(0));
    m_name = st.text(1);
    m_hostName = st.text(2);
    m_isRac = st.int64(3) != 0;
    m_resolved = true;
    return ZUDB_OK;
}

int ZUClient::getClientId(unsigned long& id, void* conn) {
    id = 0;
    int rc = m_resolved ? ZUDB_OK : lookup(conn);
    if (rc == ZUDB_OK) id = m_id;
    return rc;
}

int ZUClient::getName(std::string& name, void* conn) {
    name.clear();
    int rc = m_resolved ? ZUDB_OK : lookup(conn);
    if (rc == ZUDB_OK) name = m_name;
    return rc;
}

int ZUClient::getHostName(std::string& hostName, void* conn) {
    hostName.clear();
    int rc = m_resolved ? ZUDB_OK : lookup(conn);
    if (rc == ZUDB_OK) hostName = m_hostName;
    return rc;
}

int ZUClient::isRacClient(bool& isRac, void* conn) {
    int rc = m_resolved ? ZUDB_OK : lookup(conn);
    if (rc == ZUDB_OK) isRac = m_isRac;
    return rc;
}

int ZUClient::getHostNameMangled(std::string& mangled, void* conn) {
    mangled.clear();
    int rc = m_resolved ? ZUDB_OK : lookup(conn);
    if (rc != ZUDB_OK) return rc;
    if (m_hostName.empty()) {
        m_lastError = "client " + m_name + " has no host name";
        return ZUDB_NOT_FOUND;
    }
    mangled = ZuMangledHostName(m_hostName, m_name);
    return ZUDB_OK;
}

// ---- ZUZoneset -----------------------------------------------------------------------------

ZUZoneset::ZUZoneset(uint64_t zonesetId) : m_id(zonesetId) {}

int ZUZoneset::getZonesetNumber(unsigned long& number, void* conn) {
    number = 0;
    return LookUpById(conn, "SELECT number FROM zoneset WHERE id = ?1", m_id, "zoneset",
                      m_lastError, [&](ZuStatement& st) {
                          number = static_cast<unsigned long>(st.int64(0));
                          return ZUDB_OK;
                      });
}

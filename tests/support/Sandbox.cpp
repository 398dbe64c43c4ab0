#include "Sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "platform/Files.h"
#include "platform/Password.h"
#include "platform/Registry.h"

namespace oratest {

namespace {

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("sandbox: " + what);
}

void MakeDir(const std::string& path, mode_t mode = 0755) {
    CQiError err = CQiDirectory::Create(path, true, mode);
    Check(err.Success(), "cannot create " + path + ": " + err.AsString());
    Check(chmod(path.c_str(), mode) == 0, "cannot chmod " + path);
}

unsigned long Run(ZuDatabase& db, ZuStatement& st, const std::string& what) {
    Check(st.run() == ZUDB_OK, what + ": " + st.error());
    return static_cast<unsigned long>(db.lastInsertId());
}

}  // namespace

Sandbox::Sandbox() {
    Check(chmod(Root().c_str(), 0755) == 0, "cannot chmod " + Root());
    MakeDir(Path("mounts"));
    MakeDir(Path("keys"), 0700);
    m_clientName = ZUPI_Focus::getFocusClientName(false);
    Check(!m_clientName.empty(), "the registry names no client");
    SetRegistry("Base", "sPhysicalMachine", "sbhost");
    SetRegistry("Base", ZUPassword::kKeyFileKey, KeyPath());
    SetRegistry(ZuDatabase::kRegistrySection, ZuDatabase::kPathKey, DatabasePath());

    std::string why;
    Check(ZUPassword::GenerateKeyFile(KeyPath(), false, &why) != 0, why);
    Check(m_db.create(DatabasePath(), &why) == ZUDB_OK, why);
    m_clientId = AddClient(m_clientName, "sbhost");
}

Sandbox::~Sandbox() {
    m_db.close();
    // Tests may leave folders without write or search permission; make everything removable
    // before the registry's folder goes.
    CQiDirectory::Walk(Root(), nullptr, -1, true,
                       [](const char* dir, const char* name, bool isDir, void*) {
                           if (isDir) chmod((std::string(dir) + "/" + name).c_str(), 0755);
                           return CQiError();
                       });
}

void Sandbox::SetRegistry(const std::string& section, const std::string& key,
                          const std::string& value) {
    m_registry.Set(section, key, value);
}

void Sandbox::DeleteRegistry(const std::string& section, const std::string& key) {
    m_registry.Delete(section, key);
}

void Sandbox::Exec(const std::string& sql) {
    std::string why;
    Check(m_db.exec(sql.c_str(), &why) == ZUDB_OK, sql + ": " + why);
}

long long Sandbox::QueryInt(const std::string& sql) {
    ZuStatement st(m_db, sql.c_str());
    Check(st.step() == ZuStatement::kRow,
          sql + ": " + (st.error().empty() ? "no row" : st.error()));
    return st.int64(0);
}

unsigned long Sandbox::AddClient(const std::string& name, const std::string& hostName, bool isRac) {
    ZuStatement st(m_db, "INSERT INTO client (name, host_name, is_rac) VALUES (?1, ?2, ?3)");
    st.bind(1, name)
        .bind(2, hostName.empty() ? name + ".sandbox" : hostName)
        .bind(3, isRac ? 1 : 0);
    return Run(m_db, st, "AddClient " + name);
}

unsigned long Sandbox::AddZoneset(unsigned long number) {
    ZuStatement st(m_db, "INSERT INTO zoneset (number) VALUES (?1)");
    st.bind(1, static_cast<int64_t>(number));
    return Run(m_db, st, "AddZoneset");
}

unsigned long Sandbox::AddInstance(const std::string& name, unsigned long clientId) {
    ZuStatement st(m_db, "INSERT INTO instance (name, client_id) VALUES (?1, ?2)");
    st.bind(1, name).bind(2, static_cast<int64_t>(clientId ? clientId : m_clientId));
    return Run(m_db, st, "AddInstance " + name);
}

void Sandbox::SetProperty(unsigned long instanceId, const std::string& name,
                          const std::string& value, long since) {
    ZuStatement st(m_db,
                   "INSERT OR REPLACE INTO instance_property (instance_id, name, value, since)"
                   " VALUES (?1, ?2, ?3, ?4)");
    st.bind(1, static_cast<int64_t>(instanceId)).bind(2, name).bind(3, value).bind(4, since);
    Run(m_db, st, "SetProperty " + name);
}

unsigned long Sandbox::AddOracleInstance(const OracleSetup& setup) {
    namespace P = ZuInstanceProperty;
    unsigned long id = AddInstance(setup.name, setup.clientId);
    SetProperty(id, P::kOracleHome, setup.oracleHome);
    SetProperty(id, P::kOSUser, setup.osUser);
    SetProperty(id, P::kConnectUser, setup.connectUser);
    SetProperty(id, P::kTNSServiceName, setup.tnsServiceName);
    SetProperty(id, P::kTNSAdmin, setup.tnsAdmin);
    if (setup.hasStored) {
        SetProperty(id, P::kConnectPassword, setup.storedPassword);
    } else {
        SetProperty(id, P::kConnectPassword, setup.hasPassword ? Encrypt(setup.password) : "");
    }
    if (setup.wallet >= 0) SetProperty(id, P::kWalletAuthentication, std::to_string(setup.wallet));
    if (setup.hasBackupRole) SetProperty(id, P::kBackupRole, std::to_string(setup.backupRole));
    if (setup.dumpSweep >= 0) SetProperty(id, P::kDumpSweepSchedule, std::to_string(setup.dumpSweep));
    return id;
}

unsigned long Sandbox::AddRacDatabase(const std::string& name, unsigned long racClientId) {
    if (racClientId == 0) racClientId = AddClient(name + "-rac", name + "-scan.sandbox", true);
    return AddInstance(name, racClientId);
}

unsigned long Sandbox::AddRacInstance(unsigned long racDatabaseId, unsigned long nodeClientId,
                                      const RacSetup& setup) {
    ZuStatement st(m_db,
                   "INSERT INTO rac_instance (instance_id, client_id, position, instance_name,"
                   " oracle_home, os_user, connect_user, connect_password, tns_service_name,"
                   " tns_admin) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    st.bind(1, static_cast<int64_t>(racDatabaseId))
        .bind(2, static_cast<int64_t>(nodeClientId))
        .bind(3, setup.position)
        .bind(4, setup.name)
        .bind(5, setup.oracleHome)
        .bind(6, setup.osUser)
        .bind(7, setup.connectUser)
        .bind(8, setup.password.empty() ? std::string() : Encrypt(setup.password))
        .bind(9, setup.tnsServiceName)
        .bind(10, setup.tnsAdmin);
    return Run(m_db, st, "AddRacInstance " + setup.name);
}

unsigned long Sandbox::AddBackupSet(unsigned long instanceId, const std::string& guid,
                                    const std::string& name) {
    ZuStatement st(m_db, "INSERT INTO backup_set (instance_id, name, guid) VALUES (?1, ?2, ?3)");
    st.bind(1, static_cast<int64_t>(instanceId)).bind(2, name).bind(3, guid);
    return Run(m_db, st, "AddBackupSet " + guid);
}

unsigned long Sandbox::AddApplication(unsigned long instanceId, int appType,
                                      unsigned long backupSetId, const std::string& name) {
    ZuStatement st(m_db,
                   "INSERT INTO application (client_id, instance_id, backup_set_id, app_type, name)"
                   " SELECT client_id, id, ?2, ?3, ?4 FROM instance WHERE id = ?1");
    st.bind(1, static_cast<int64_t>(instanceId));
    if (backupSetId != 0) {
        st.bind(2, static_cast<int64_t>(backupSetId));
    } else {
        st.bindNull(2);
    }
    st.bind(3, appType).bind(4, name);
    unsigned long id = Run(m_db, st, "AddApplication");
    Check(m_db.changes() == 1, "AddApplication: no instance " + std::to_string(instanceId));
    return id;
}

Sandbox::SubclientIds Sandbox::AddOracleSubclient(const OracleSetup& setup, int appType,
                                                  const std::string& guid) {
    SubclientIds ids;
    ids.instance = AddOracleInstance(setup);
    ids.backupSet = AddBackupSet(ids.instance, guid.empty() ? "GUID-" + setup.name : guid);
    ids.app = AddApplication(ids.instance, appType, ids.backupSet);
    return ids;
}

unsigned long Sandbox::AddMountPath(unsigned long maClientId, const std::string& path) {
    ZuStatement st(m_db,
                   "INSERT INTO mount_path (library, path, ma_client_id) VALUES ('', ?1, ?2)");
    st.bind(1, path).bind(2, static_cast<int64_t>(maClientId));
    unsigned long id = Run(m_db, st, "AddMountPath");
    std::string dir = path.empty() ? Path("mounts/mp" + std::to_string(id)) : path;
    ZuStatement upd(m_db, "UPDATE mount_path SET library = ?1, path = ?2 WHERE id = ?3");
    upd.bind(1, "lib" + std::to_string(id)).bind(2, dir).bind(3, static_cast<int64_t>(id));
    Run(m_db, upd, "AddMountPath");
    MakeDir(dir);
    return id;
}

std::string Sandbox::MountPathDir(unsigned long mountPathId) {
    ZuStatement st(m_db, "SELECT path FROM mount_path WHERE id = ?1");
    st.bind(1, static_cast<int64_t>(mountPathId));
    Check(st.step() == ZuStatement::kRow, "no mount path " + std::to_string(mountPathId));
    return st.text(0);
}

void Sandbox::MapMountPath(unsigned long appId, unsigned long mountPathId, long long state) {
    ZuStatement st(m_db,
                   "INSERT OR REPLACE INTO subclient_mount_path (app_id, mount_path_id, state)"
                   " VALUES (?1, ?2, ?3)");
    st.bind(1, static_cast<int64_t>(appId))
        .bind(2, static_cast<int64_t>(mountPathId))
        .bind(3, state);
    Run(m_db, st, "MapMountPath");
}

bool Sandbox::IsMapped(unsigned long appId, unsigned long mountPathId) {
    ZuStatement st(
        m_db, "SELECT COUNT(*) FROM subclient_mount_path WHERE app_id = ?1 AND mount_path_id = ?2");
    st.bind(1, static_cast<int64_t>(appId)).bind(2, static_cast<int64_t>(mountPathId));
    Check(st.step() == ZuStatement::kRow, "IsMapped: " + st.error());
    return st.int64(0) != 0;
}

std::string Sandbox::LogBackupFolder(unsigned long appId, unsigned long mountPathId) {
    ZuStatement st(m_db,
                   "SELECT b.guid FROM application a JOIN backup_set b ON b.id = a.backup_set_id"
                   " WHERE a.id = ?1");
    st.bind(1, static_cast<int64_t>(appId));
    Check(st.step() == ZuStatement::kRow,
          "application " + std::to_string(appId) + " has no backup set");
    return MountPathDir(mountPathId) + "/ZU_APP_DUMPS/" + st.text(0);
}

std::string Sandbox::WriteFile(const std::string& given, const std::string& content) {
    // A relative name lands in the sandbox, never in the directory the test runs in.
    const std::string path = !given.empty() && given[0] == '/' ? given : Path(given);
    MakeDir(CQiPath::GetDirName(path));
    CQiError err = CQiFile::WriteWholeFile(path, content);
    Check(err.Success(), "cannot write " + path + ": " + err.AsString());
    return path;
}

unsigned long Sandbox::AddIndexItem(unsigned long clientId, unsigned long instanceId,
                                    unsigned long subclientId, const std::string& name,
                                    long long backupTime, long long jobId) {
    ZuStatement st(
        m_db,
        "INSERT INTO index_item (client_id, instance_id, subclient_id, name, backup_time,"
        " job_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    st.bind(1, static_cast<int64_t>(clientId))
        .bind(2, static_cast<int64_t>(instanceId))
        .bind(3, static_cast<int64_t>(subclientId))
        .bind(4, name)
        .bind(5, backupTime)
        .bind(6, jobId);
    return Run(m_db, st, "AddIndexItem " + name);
}

void Sandbox::InjectFault(const std::string& operation, long long status, long long errorCode,
                          const std::string& errorText) {
    ZuStatement st(m_db,
                   "INSERT OR REPLACE INTO fault (operation, status, error_code, error_text)"
                   " VALUES (?1, ?2, ?3, ?4)");
    st.bind(1, operation).bind(2, status).bind(3, errorCode).bind(4, errorText);
    Run(m_db, st, "InjectFault " + operation);
}

std::string Sandbox::Encrypt(const std::string& plain) {
    ZUPassword pw(0);
    std::string out;
    Check(pw.encrypt(plain, out) != 0, "cannot encrypt: " + pw.getLastError());
    return out;
}

}  // namespace oratest

#include "oralib/AgentContext.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <list>
#include <memory>
#include <new>

#include "oralib/Registry.h"
#include "platform/Entities.h"
#include "platform/Password.h"
#include "platform/Registry.h"

namespace {

const char kTag[] = "GetAgentContextInit";
const char kSignature[] =
    "int GetAgentContextInit(ApplicationId*, char*&, char*&, char*&, char*&, char*&, int*)";
const int kConnectStringSize = 1024;

struct ZuToLower {
    char operator()(char c) const {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
};

struct ZuToUpper {
    char operator()(char c) const {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
};

// Overwrites a secret before its memory is released, so it does not linger in freed heap.
void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

std::unique_ptr<char[]> Duplicate(const std::string& text) {
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

void Release(char*& text) {
    delete[] text;
    text = nullptr;
}

void WriteLog(int level, int line, const char* text) {
    if (g_ptrLogWriter) g_ptrLogWriter->write(level, kSignature, line, 0, 0, "%s", text);
}

// The facts of the instance that the connect string and the outputs are built from.
struct InstanceFacts {
    std::string name;
    std::string oraHome;
    std::string osUser;
    std::string tnsAdmin;
    std::string connectUser;
    std::string password;
    std::string service;
    ~InstanceFacts() { Wipe(password); }
};

// Picks the RAC instance that runs on this node. 0 on success, 1 after its log line.
int ChooseRacInstance(EvEvent& ev, unsigned long instanceNumber, InstanceFacts& facts,
                      int* instanceId) {
    unsigned long clientId = 0;
    if (getCurrentClientId(clientId) != 0 || clientId == 0) {
        ev.Error(kTag, "Cannot find the clientId for the current RAC node");
        return 1;
    }
    std::list<OracleRacInstanceInfo> racInstances;
    OracleRacInstance::getRacInstanceList(instanceNumber, racInstances, nullptr);
    auto match = std::find_if(racInstances.begin(), racInstances.end(),
                              [clientId](const OracleRacInstanceInfo& info) {
                                  return info.clientId == clientId;
                              });
    if (match == racInstances.end()) {
        ev.Error(kTag, "Unable to determine the RAC instance to continue.");
        return 1;
    }
    ev.Debug(kTag, "Using RAC instance %s", match->instanceName.c_str());
    if (instanceId) *instanceId = 0;
    facts.name = match->instanceName;
    facts.oraHome = match->oracleHome;
    facts.osUser = match->osUser;
    ZuOracleToLowerCase(match->connectUser, facts.connectUser);
    facts.password = match->connectPassword;
    facts.service = match->tnsServiceName;
    facts.tnsAdmin = match->tnsAdmin;
    for (auto& info : racInstances) Wipe(info.connectPassword);
    return 0;
}

void ReadInstanceFacts(EvEvent& ev, OracleInstance& instance, unsigned long instanceNumber,
                       InstanceFacts& facts) {
    instance.getOSUser(facts.osUser, nullptr);
    instance.getTNSAdmin(facts.tnsAdmin, nullptr);
    instance.getOracleHome(facts.oraHome, nullptr);
    ev.Debug(kTag, "instanceName=<%s> id=%d OSUser=<%s> TNSAdmin=<%s> oraHome=<%s>",
             facts.name.c_str(), static_cast<int>(instanceNumber), facts.osUser.c_str(),
             facts.tnsAdmin.c_str(), facts.oraHome.c_str());
    std::string user;
    instance.getConnectUser(user, nullptr);
    ZuOracleToLowerCase(user, facts.connectUser);
    instance.getTNSServiceName(facts.service, nullptr);
    instance.getConnectPassword(facts.password, nullptr);
}

// Turns the stored password into the one to connect with. 0 on success, 1 after its log line.
int ResolvePassword(EvEvent& ev, bool wallet, InstanceFacts& facts) {
    if (facts.connectUser == "/") {
        ev.Debug(kTag, "Ignoring connect password and service name inputs, as username=/");
        Wipe(facts.password);
        facts.service.clear();
        return 0;
    }
    if (facts.service.empty()) {
        ev.Debug(kTag, "Oracle TNS service name is empty");
        return 1;
    }
    if (!wallet && !facts.password.empty()) {
        std::unique_ptr<char[]> buffer(new char[facts.password.size() + 10]());
        std::memcpy(buffer.get(), facts.password.c_str(), facts.password.size() + 1);
        int rc = DecryptThePassword(buffer.get(), nullptr);
        std::string plain(rc == 0 ? buffer.get() : "");
        std::memset(buffer.get(), 0, facts.password.size() + 10);
        if (rc != 0) {
            ev.Debug(kTag, "Oracle password decrypt failed");
            return 1;
        }
        if (plain.empty()) {
            ev.Debug(kTag, "sqlplus connect password is empty");
            return 1;
        }
        Wipe(facts.password);
        facts.password.swap(plain);
        return 0;
    }
    if (!wallet) {
        WriteLog(-1, __LINE__, "Oracle connect password is empty");
    } else if (!facts.password.empty()) {
        WriteLog(-1, __LINE__, "Clearing orapassword for wallet connection ");
        Wipe(facts.password);
    }
    return 0;
}

std::string InternalDefaultPassword() {
    char value[128] = {0};
    if (GetRegistryItemValue(ORA_INTERNAL_PASSWORD_KEY, value, sizeof(value), nullptr, false,
                             "OracleAgent") == 0 &&
        value[0] != '\0')
        return value;
    return ORA_INTERNAL_PASSWORD_DEFAULT;
}

// The logon text. False when it does not fit the composition buffer: a cut connect string would
// log on with other credentials than the configured ones.
bool ComposeConnectString(const InstanceFacts& facts, int backupRole, std::string& out) {
    if (facts.connectUser == "internal") {
        out = "internal/";
        out += facts.password.empty() ? InternalDefaultPassword() : facts.password;
        if (!facts.service.empty()) out += "@" + facts.service;
    } else {
        out = facts.connectUser + "/" + facts.password + "@" + facts.service;
    }
    if (out.compare(0, 3, "//@") == 0)
        out = "/ as sysdba ";
    else
        out += backupRole == 2 ? " as sysbackup" : " as sysdba ";
    return out.size() < static_cast<std::size_t>(kConnectStringSize);
}

}  // namespace

void ZuOracleToLowerCase(std::string& source, std::string& target) {
    target.resize(source.size());
    std::transform(source.begin(), source.end(), target.begin(), ZuToLower());
}

void ZuOracleToUpperCase(const std::string& source, std::string& target) {
    target.resize(source.size());
    std::transform(source.begin(), source.end(), target.begin(), ZuToUpper());
}

int DecryptThePassword(char* password, wchar_t* widePassword) {
    if (widePassword != nullptr || password == nullptr) return -1;
    ZUPassword zuPassword(0);
    char output[257] = {0};
    int capacity = 256;
    if (zuPassword.decrypt(password, output, &capacity) == 0) {
        EvEvent ev;
        ev.Debug("::DecryptThePassword", "decrypt failed");
        return -1;
    }
    // The plain text is shorter than its encrypted form, so it fits the caller's buffer.
    std::size_t length = std::strlen(output);
    std::memcpy(password, output, length + 1);
    std::memset(output, 0, sizeof(output));
    return 0;
}

int getCurrentClientId(unsigned long& clientId) {
    ZUPlatformInfo info;
    info.setFocus(ZUPI_Focus::getFocus());
    std::string nodeName;
    if (!info.getString("", "sPhysicalNodeName", &nodeName)) {
        EvEvent ev;
        ev.Error("getCurrentClientId", "OraLib(4845): -Error-: Failed to get physical node name.");
        return 1;
    }
    ZUClient client(nodeName, false, 0);
    client.lookup(nullptr);
    return client.getClientId(clientId, nullptr);
}

int GetRacClientInstanceId(unsigned long instanceId, unsigned long clientId, std::string& name,
                           unsigned long& racClientId, unsigned long& racInstanceCount,
                           long& racInstanceId) {
    racInstanceId = 0;
    std::list<long> ids;
    int status = OracleRacInstance::getRacClientInstanceId(instanceId, clientId, name, racClientId,
                                                           racInstanceCount, ids, nullptr);
    if (status == 0 && !ids.empty()) racInstanceId = ids.front();
    return status;
}

int GetAgentContextInit(ApplicationId* app, char*& sid, char*& oraHome, char*& osUser,
                        char*& tnsAdmin, char*& connectString, int* instanceId) {
    try {
        EvEvent ev;
        if (app == nullptr || app->getApplicationId(nullptr) != 0) {
            ev.Debug(kTag, "Failed to initialize the application id.");
            return 1;
        }
        Instance* instance = app->getInstance(nullptr);
        if (instance == nullptr) {
            ev.Debug(kTag, "Failed to get an instance.");
            return 1;
        }
        ZUAppType type = ZU_APPTYPE_UNKNOWN;
        app->getAppType(type, nullptr);

        if (instanceId) *instanceId = 0;
        unsigned long instanceNumber = instance->getInstanceId();
        InstanceFacts facts;
        instance->getInstanceName(facts.name, nullptr);
        if (instanceId) *instanceId = static_cast<int>(instanceNumber);

        bool wallet = false;
        int backupRole = -1;
        std::unique_ptr<OracleInstance> oracle(
            type == ZU_APPTYPE_ORACLE_SAP ? new (std::nothrow) SAPInstance(instanceNumber)
                                          : new (std::nothrow) OracleInstance(instanceNumber));
        if (!oracle) {
            ev.Debug(kTag, "Failed to allocate OracleInstance object for instanceID [%d]",
                     static_cast<int>(instanceNumber));
            return 1;
        }

        if (type != ZU_APPTYPE_ORACLE_SAP) {
            if (oracle->getWalletAuthentication(wallet, nullptr) != 0) {
                wallet = false;
                WriteLog(-1, __LINE__,
                         "Failed to fetch Oracle instance property \"Oracle Wallet "
                         "authentication\", presuming no wallet");
            } else if (g_ptrLogWriter && g_ptrLogWriter->getLevel() >= 3) {
                g_ptrLogWriter->write(3, kSignature, __LINE__, 0, 0, "Wallet enabled [%s] ",
                                      wallet ? "true" : "false");
            }
        }
        if (oracle->getOracleBackupRole(backupRole, nullptr) != 0) {
            backupRole = -1;
            ev.DebugLvl(kTag, 10, "Warning: Unable to get BackupRole from Instance property.");
        }

        if (type == ZU_APPTYPE_ORACLE_RAC) {
            if (ChooseRacInstance(ev, instanceNumber, facts, instanceId) != 0) return 1;
        } else {
            ReadInstanceFacts(ev, *oracle, instanceNumber, facts);
        }

        if (ResolvePassword(ev, wallet, facts) != 0) return 1;

        std::string logon;
        if (!ComposeConnectString(facts, backupRole, logon)) {
            Wipe(logon);
            ev.Error(kTag, "Connect string does not fit in %d bytes", kConnectStringSize);
            return 1;
        }

        // All five are allocated before any is handed out, so a failed allocation leaks none.
        auto sidCopy = Duplicate(facts.name);
        auto homeCopy = Duplicate(facts.oraHome);
        auto userCopy = Duplicate(facts.osUser);
        auto tnsCopy = Duplicate(facts.tnsAdmin);
        auto connectCopy = Duplicate(logon);
        Wipe(logon);
        sid = sidCopy.release();
        oraHome = homeCopy.release();
        osUser = userCopy.release();
        tnsAdmin = tnsCopy.release();
        connectString = connectCopy.release();
        ev.Debug(kTag, "SID=%s HOME=%s USER=%s TNS=%s ", sid, oraHome, osUser, tnsAdmin);
        return 0;
    } catch (...) {
        // Allocation failure: nothing was handed to the caller.
        return 1;
    }
}

void CleanupAgentContext(OraAgentContext_t* ctx) {
    if (ctx == nullptr) return;
    if (ctx->event != nullptr) {
        delete ctx->event;
        ctx->event = nullptr;
    }
    Release(ctx->sid);
    if (ctx->connectString) {
        std::memset(ctx->connectString, 0, std::strlen(ctx->connectString));
    }
    Release(ctx->connectString);
    Release(ctx->osUser);
    Release(ctx->tnsAdmin);
    Release(ctx->oraHome);
}

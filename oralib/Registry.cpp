#include "oralib/Registry.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/Log.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace {

const char kAgentSection[] = "OracleAgent";
const char kHubnodeSection[] = "Hubnode";
const char kSapSection[] = "OracleSapAgent";
const char kDocumentumSection[] = "DocumentumMDN";
const char kSyncJobKey[] = "nSyncRstJobID";
const char kSectionTag[] = "::GetSectionName";
const char kScriptNameSignature[] =
    "const string GetTarvikTempFileScriptName(long unsigned int, const string&, const string&)";

const char* ChooseSection(bool hubnode, const char* section) {
    if (hubnode) return kHubnodeSection;
    return section ? section : kAgentSection;
}

// Copies `dir` and a "/" into the caller's buffer; a directory that does not fit whole is a
// failure rather than a cut path that would point somewhere else.
int CopyWithSlash(const char* dir, char* buffer, int size) {
    if (!dir) return -1;
    const std::size_t length = std::strlen(dir);
    if (length + 2 > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, dir, length);
    buffer[length] = '/';
    buffer[length + 1] = '\0';
    return 0;
}

// A file name part may not lead out of the temporary directory.
std::string FileNamePart(const std::string& part, const char* fallback) {
    if (part.empty()) return fallback;
    std::string out = part;
    for (char& c : out) {
        if (c == '/') c = '_';
    }
    return out;
}

}  // namespace

int GetRegistryItemValue(const char* key, char* value, int size, const char* ignored, bool hubnode,
                         const char* section) {
    if (!value || size < 1) return -1;
    value[0] = '\0';
    ZUPlatformInfo info;
    int length = size;
    return info.getString(ChooseSection(hubnode, section), key, value, &length) ? 0 : -1;
}

int SetRegistryItemValue(const char* key, const char* value, int size, const char* ignored,
                         bool hubnode, const char* section) {
    if (!value || value[0] == '\0') return -1;
    ZUPlatformInfo info;
    return info.setString(ChooseSection(hubnode, section), key, value, size > 0 ? size : -1) ? 0
                                                                                             : -1;
}

bool CheckRegistryItemValue(const char* key, bool hubnode) {
    char scratch[128];
    return GetRegistryItemValue(key, scratch, sizeof scratch, nullptr, hubnode, nullptr) == 0;
}

int GetRegInt(const std::string& section, const std::string& key, int defaultValue) {
    int value = defaultValue;
    ZUPlatformInfo info;
    info.getRegInt(section.c_str(), key.c_str(), &value);
    return value;
}

int SetRegString(const std::string& section, const std::string& key, const std::string& value) {
    ZUPlatformInfo info;
    return info.setRegString(section.c_str(), key.c_str(), value.c_str());
}

int SetRegInt(const std::string& section, const std::string& key, int value) {
    ZUPlatformInfo info;
    return info.setRegInt(section.c_str(), key.c_str(), value);
}

int DeleteRegistry(const std::string& section, const std::string& key) {
    ZUPlatformInfo info;
    return info.delRegField(section.c_str(), key.c_str());
}

// ---------------------------------------------------------------------------------------------

int GETENVIRONMENTVARIABLE(const char* name, char* buffer, int size) {
    if (!name) return 0;
    const char* value = std::getenv(name);
    if (!value) return 0;
    const std::size_t length = std::strlen(value);
    if (buffer && size > 0 && length < static_cast<std::size_t>(size)) {
        std::memcpy(buffer, value, length + 1);
        return static_cast<int>(length);
    }
    return length >= static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length + 1);
}

int SETENVIRONMENTVARIABLE(const char* name, const char* value) {
    if (!name || !*name || std::strchr(name, '=') || !value) return 0;
    // setenv keeps its own copy and reuses it for an equal value, so setting the same variable
    // on every script run does not leak a string each time.
    return ::setenv(name, value, 1) == 0 ? 1 : 0;
}

int UnsetEnv(const char* name) {
    if (!name || !std::getenv(name)) return 0;
    return ::unsetenv(name);
}

int GETLASTERROR() {
    return errno;
}

unsigned long GETCURRENTPROCESSID() {
    return static_cast<unsigned long>(::getppid());
}

unsigned long GETCURRENTTHREADID() {
    return static_cast<unsigned long>(::getpid());
}

// ---------------------------------------------------------------------------------------------

int GetTarvikBaseTempPath(char* buffer, int size) {
    if (!buffer || size < 1) return -1;
    buffer[0] = '\0';
    return CopyWithSlash(ZUPI_Base::getTarvikTempDirectory(), buffer, size);
}

int GetTarvikHomeDir(char* buffer, int size) {
    if (!buffer || size < 1) return -1;
    buffer[0] = '\0';
    return CopyWithSlash(ZUPI_Base::getTarvikDirectory(), buffer, size);
}

int GetTarvikLogFilesPath(char* buffer, int size) {
    if (!buffer || size < 1) return -1;
    buffer[0] = '\0';
    ZUPI_CommClient comm;
    if (comm.setFocus(ZUPI_Focus::getFocus()) != 0) return -1;
    ZUPlatformInfo info;
    if (info.setFocus(comm.getFocus()) != 0) return -1;
    std::string dir;
    if (!info.getString("EventManager", "dEVLOGDIR", &dir)) return -1;
    if (dir.size() >= static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return 0;
}

// ---------------------------------------------------------------------------------------------

std::string GetSectionName(int appType) {
    std::string section = kAgentSection;
    if (appType == ORALIB_APPTYPE_ORACLE || appType == ORALIB_APPTYPE_ORACLE_RAC) return section;
    EvEvent event;
    if (appType == ORALIB_APPTYPE_ORACLE_SAP || appType == ORALIB_APPTYPE_DOCUMENTUM) {
        const bool sap = appType == ORALIB_APPTYPE_ORACLE_SAP;
        const char* candidate = sap ? kSapSection : kDocumentumSection;
        ZUPlatformInfo info;
        const std::string path = info.expandKeyName((std::string("~") + candidate).c_str());
        event.DebugLvl(kSectionTag, 8, sap ? "sapSection = [%s]" : "dctmSection = [%s]",
                       path.c_str());
        if (!path.empty() && ::access(path.c_str(), F_OK) == 0) section = candidate;
        return section;
    }
    event.Debug(kSectionTag, "Default OracleAgent");
    return section;
}

bool GetSyncJobIDFromReg(long long& jobId, int appType) {
    char value[128];
    const std::string section = GetSectionName(appType);
    if (GetRegistryItemValue(kSyncJobKey, value, sizeof value, nullptr, false, section.c_str()) !=
            0 ||
        value[0] == '\0') {
        return false;
    }
    // A value that is not a number leaves the caller's id alone instead of reporting a job id
    // that was never stored.
    char* end = nullptr;
    errno = 0;
    long long parsed = std::strtoll(value, &end, 10);
    if (end == value || errno == ERANGE) return false;
    jobId = parsed;
    return true;
}

bool SaveSyncJobIDToReg(long long jobId, int appType) {
    const std::string text = FXString::Format("%lld", jobId);
    EvEvent event;
    event.Debug("::SaveSyncJobIDToReg", "[%s]", text.c_str());
    const std::string section = GetSectionName(appType);
    return SetRegistryItemValue(kSyncJobKey, text.c_str(), static_cast<int>(text.size()), nullptr,
                                false, section.c_str()) == 0;
}

const std::string GetTarvikTempFileScriptName(unsigned long time, const std::string& prefix,
                                              const std::string& extension) {
    char dir[2048];
    if (GetTarvikBaseTempPath(dir, sizeof dir) != 0) {
        if (g_ptrLogWriter) {
            g_ptrLogWriter->write(-1, kScriptNameSignature, __LINE__, 0, 0,
                                  "Failed to get Tempfile path");
        }
        return std::string();
    }
    std::size_t length = std::strlen(dir);
    if (length > 0 && dir[length - 1] == '/') dir[length - 1] = '\0';
    if (time == 0) time = static_cast<unsigned long>(std::time(nullptr));
    return FXString::Format("%s/%s_%lu.%s", dir, FileNamePart(prefix, "script").c_str(), time,
                            FileNamePart(extension, "sh").c_str());
}

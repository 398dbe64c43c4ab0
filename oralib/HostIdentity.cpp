#include "oralib/HostIdentity.h"

#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>

#include "platform/Entities.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace {

// Size of the host-name buffer callers of the C-string form hand in.
constexpr int kHostNameSize = 999;
// The file-system type statfs reports for NFS mounts.
constexpr long kNfsSuperMagic = 0x6969;

const char* const kTagMangled = "::OraGetMangledHostName";
const char* const kTagConvert = "::ConvertCtrlClientToMangledName";

// Asks the platform for the host name of a client. Fills `hostName` only on success.
int LookupHostName(const char* clientName, std::string& hostName) {
    if (clientName == nullptr || clientName[0] == '\0') return -1;
    char buffer[kHostNameSize];
    std::memset(buffer, 0, sizeof buffer);
    ZUPlatformInfo info;
    if (info.getClientHostName(clientName, buffer, kHostNameSize) == 0) return -1;
    hostName.assign(buffer);
    EvEvent event;
    event.Debug("GetHostName", "Exit hostName=[%s].", hostName.c_str());
    return 0;
}

}  // namespace

int GetHostName(char* clientName, char* hostName) {
    try {
        if (hostName == nullptr) return -1;
        std::string name;
        if (LookupHostName(clientName, name) != 0) return -1;
        // The caller's buffer holds kHostNameSize bytes; the platform already cut the name
        // to fit, so this copy cannot run past it.
        std::snprintf(hostName, kHostNameSize, "%s", name.c_str());
        return 0;
    } catch (...) {
        return -1;
    }
}

int GetHostName(std::string clientName, std::string& hostName) {
    try {
        return LookupHostName(clientName.c_str(), hostName);
    } catch (...) {
        return -1;
    }
}

int GetLocalHostMangledName(std::string& mangledName) {
    try {
        ZUPlatformInfo info;
        info.setFocus(ZUPI_Focus::getFocus());
        const std::string machine = info.getPhysicalMachine();
        if (machine.empty()) return -1;
        return info.getClientHostNameMangled(machine.c_str(), mangledName) != 0 ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int OraGetMangledHostName(std::string clientName, std::string& mangledName, EvEvent* event,
                          ZUClient** client, bool useLocalOnFailure) {
    try {
        if (clientName.find('*') != std::string::npos) {
            mangledName = clientName;
            return 0;
        }
        if (clientName == ZUPI_Focus::getFocusClientName(true)) {
            if (event) event->DebugLvl(kTagMangled, 3, "local client...[%s]", clientName.c_str());
            // The local client is ours: a missing mangled name is no reason to fail here.
            GetLocalHostMangledName(mangledName);
            return 0;
        }
        if (event) event->DebugLvl(kTagMangled, 3, "remote client %s...", clientName.c_str());

        auto resolved = std::make_unique<ZUClient>(clientName, false, 0);
        if (resolved->lookup(nullptr) != 0) {
            resolved.reset();
            if (event) {
                event->Debug(kTagMangled,
                             "this name cannot be resolved as valid client name. Trying as "
                             "hostName");
            }
            resolved = std::make_unique<ZUClient>(clientName, true, 0);
            if (resolved->lookup(nullptr) != 0) {
                resolved.reset();
                if (event) {
                    event->Debug(kTagMangled, "could not resolve to a valid client with name [%s]",
                                 clientName.c_str());
                }
                if (!useLocalOnFailure) return -1;
                return GetLocalHostMangledName(mangledName) == 0 ? 0 : -1;
            }
        }
        resolved->getHostNameMangled(mangledName, nullptr);
        if (client != nullptr) *client = resolved.release();
        return 0;
    } catch (...) {
        return -1;
    }
}

std::string ConvertCtrlClientToMangledName(std::string clientName, EvEvent* event) {
    try {
        if (clientName.find('*') != std::string::npos) return clientName;
        if (clientName.empty()) clientName = ZUPI_Focus::getFocusClientName(true);
        std::string result;
        if (OraGetMangledHostName(clientName, result, event, nullptr, true) == 0 &&
            !result.empty()) {
            if (event) event->DebugLvl(kTagConvert, 6, "mangledName=%s", result.c_str());
        } else if (event) {
            event->Debug(kTagConvert, "Cannot get mangledHostName for client using %s ",
                         clientName.c_str());
        }
        return result;
    } catch (...) {
        return std::string();
    }
}

int IsClientValid(const char* clientName) {
    try {
        if (clientName == nullptr || clientName[0] == '\0') return 0;
        std::list<std::string> clients;
        ZUPlatformInfo info;
        info.getClientList(clients);
        if (clients.empty()) {
            EvDebug debug;
            debug.Debug("::IsClientValid",
                        "ZUPlatformInfo::getClientList returned empty list:no client configured "
                        "on this host");
            return 0;
        }
        for (const std::string& name : clients) {
            if (name == clientName) return 1;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

int GetCurrentOSUser(std::string& user) {
    try {
        user.clear();
        ZuPwEnt entry(geteuid());
        if (entry.isValid()) user = entry.getName();
        return user.empty() ? 0 : 1;
    } catch (...) {
        return 0;
    }
}

int GetCurrentOSUserGroups(std::vector<unsigned int>& groups) {
    try {
        groups.clear();
        groups.push_back(static_cast<unsigned int>(getgid()));
        const long limit = sysconf(_SC_NGROUPS_MAX);
        if (limit < 1) return 1;
        std::vector<gid_t> list(static_cast<size_t>(limit), 0);
        const int count = getgroups(static_cast<int>(limit), list.data());
        for (int i = 0; i < count; ++i) groups.push_back(static_cast<unsigned int>(list[i]));
    } catch (...) {
        // Allocation failure: the real group alone is still a true answer.
    }
    return 1;
}

bool isNFS(const char* path) {
    struct statfs64 info;
    if (path == nullptr || statfs64(path, &info) != 0) {
        const int err = path == nullptr ? EFAULT : errno;
        // A path we cannot examine is reported and answered "not NFS"; ending the caller's
        // process over a stat failure would take a whole agent down with it.
        std::fprintf(stderr, "Failed to stat %s:\n%s\n", path ? path : "(null)",
                     std::strerror(err));
        return false;
    }
    return static_cast<long>(info.f_type) == kNfsSuperMagic;
}

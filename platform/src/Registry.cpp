#include "platform/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"

namespace {

const char kDefaultRoot[] = "/etc/ZuRegistry";
const char kDefaultInstance[] = "Instance001";
const char kPropertiesFile[] = ".properties";
const char kLockFile[] = ".lock";
// A registry file larger than this is not configuration; it reads as absent.
const off_t kMaxFileSize = 16 * 1024 * 1024;

using Entries = std::vector<std::pair<std::string, std::string>>;

bool HasControlChar(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

bool ValidComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           !HasControlChar(name) && name.size() < 256;
}

bool ValidKey(const char* key) {
    if (!key || !*key || *key == '#') return false;
    for (const char* p = key; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

// Turns a section name as callers write it into a relative folder path; false when refused.
bool NormalizeSection(const char* section, std::string& out) {
    out.clear();
    if (!section) return true;
    std::string name(section);
    if (!name.empty() && name[0] == '~') name.erase(0, 1);
    std::string::size_type start = 0;
    while (start <= name.size()) {
        std::string::size_type slash = name.find('/', start);
        std::string part =
            name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) {
            if (!ValidComponent(part)) return false;
            if (!out.empty()) out += '/';
            out += part;
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

std::string SectionFolder(const std::string& focus, const std::string& relative) {
    std::string folder = ZUPlatformInfo::getRegistryRoot();
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += focus;
    if (!relative.empty()) folder += "/" + relative;
    return folder;
}

std::string DecodeValue(const std::string& raw) {
    if (raw == "\\e") return std::string();
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\' || i + 1 == raw.size()) {
            out += c;
            continue;
        }
        char n = raw[i + 1];
        switch (n) {
            case '\\':
                out += '\\';
                ++i;
                break;
            case 'n':
                out += '\n';
                ++i;
                break;
            case 'r':
                out += '\r';
                ++i;
                break;
            case 't':
                out += '\t';
                ++i;
                break;
            case 's':
                out += ' ';
                ++i;
                break;
            case 'x':
                if (i + 3 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 2])) &&
                    std::isxdigit(static_cast<unsigned char>(raw[i + 3]))) {
                    out += static_cast<char>(std::stoi(raw.substr(i + 2, 2), nullptr, 16));
                    i += 3;
                } else {
                    out += c;
                }
                break;
            default:
                out += c;
                break;  // a lone backslash stands for itself
        }
    }
    return out;
}

std::string EncodeValue(const std::string& value) {
    if (value.empty()) return "\\e";
    std::string out;
    out.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case ' ':
                // Blanks inside the value survive as they are; at either end the parser would
                // take them for separators or trailing space.
                if (i == 0 || i + 1 == value.size()) {
                    out += "\\s";
                } else {
                    out += ' ';
                }
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    // Any other control byte would make the line look binary to the reader.
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                    out += hex;
                } else {
                    out += c;
                }
                break;
        }
    }
    return out;
}

void ParseEntries(const std::string& text, Entries& entries) {
    entries.clear();
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        bool binary = false;
        for (unsigned char c : line) {
            if ((c < 0x20 && c != '\t') || c == 0x7f) binary = true;
        }
        if (binary) continue;
        std::string::size_type keyEnd = line.find_first_of(" \t");
        if (keyEnd == std::string::npos || keyEnd == 0) continue;  // a key without a value
        std::string::size_type valueStart = line.find_first_not_of(" \t", keyEnd);
        if (valueStart == std::string::npos) continue;
        std::string::size_type valueEnd = line.find_last_not_of(" \t");
        std::string key = line.substr(0, keyEnd);
        std::string value = DecodeValue(line.substr(valueStart, valueEnd - valueStart + 1));
        auto found = std::find_if(
            entries.begin(), entries.end(),
            [&](const std::pair<std::string, std::string>& e) { return e.first == key; });
        if (found != entries.end()) {
            found->second = std::move(value);  // the last line of a key wins
        } else {
            entries.emplace_back(std::move(key), std::move(value));
        }
    }
}

// Reads a whole small file without following a link at its last component; false when absent
// or unreadable.
bool ReadSmallFile(const std::string& path, std::string& content) {
    content.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        ::close(fd);
        return false;
    }
    char buffer[8192];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            content.clear();
            return false;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > static_cast<std::size_t>(kMaxFileSize)) {
            ::close(fd);
            content.clear();
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool LoadSection(const std::string& folder, Entries& entries) {
    std::string text;
    entries.clear();
    if (!ReadSmallFile(folder + "/" + kPropertiesFile, text)) return false;
    ParseEntries(text, entries);
    return true;
}

bool LookUp(const std::string& focus, const char* section, const char* key, std::string& value) {
    std::string relative;
    if (!ValidKey(key) || !NormalizeSection(section, relative)) return false;
    Entries entries;
    if (!LoadSection(SectionFolder(focus, relative), entries)) return false;
    for (const auto& entry : entries) {
        if (entry.first == key) {
            value = entry.second;
            return true;
        }
    }
    return false;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Sets (value non-null) or deletes (value null) one key under the section's lock.
bool Update(const std::string& focus, const char* section, const char* key,
            const std::string* value) {
    std::string relative;
    if (!ValidKey(key) || !NormalizeSection(section, relative)) return false;
    const std::string folder = SectionFolder(focus, relative);
    if (CQiDirectory::Create(folder, true).IsError()) return false;

    int lockFd =
        ::open((folder + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lockFd < 0) return false;
    // The lock spans read, change and rename: two writers of one section would otherwise each
    // rewrite the file from the state before the other's key was added.
    int rc;
    do {
        rc = ::flock(lockFd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(lockFd);
        return false;
    }

    bool ok = false;
    const std::string target = folder + "/" + kPropertiesFile;
    Entries entries;
    LoadSection(folder, entries);
    auto found =
        std::find_if(entries.begin(), entries.end(),
                     [&](const std::pair<std::string, std::string>& e) { return e.first == key; });
    bool changed = true;
    if (value) {
        if (found != entries.end()) {
            changed = found->second != *value;
            found->second = *value;
        } else {
            entries.emplace_back(key, *value);
        }
    } else if (found != entries.end()) {
        entries.erase(found);
    } else {
        changed = false;
    }

    if (!changed) {
        ok = true;
    } else {
        std::string text;
        for (const auto& entry : entries) {
            text += entry.first;
            text += ' ';
            text += EncodeValue(entry.second);
            text += '\n';
        }
        static std::atomic<unsigned long> counter{0};
        const std::string temp = folder + "/" + kPropertiesFile + ".tmp." +
                                 std::to_string(::getpid()) + "." +
                                 std::to_string(counter.fetch_add(1));
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            ok = WriteAll(fd, text) && ::fsync(fd) == 0;
            ok = (::close(fd) == 0) && ok;
            if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
            if (!ok) ::unlink(temp.c_str());
        }
    }
    ::close(lockFd);  // releases the lock
    return ok;
}

bool ParseInt(const std::string& text, int* out) {
    std::string::size_type first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const char* begin = text.c_str() + first;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    *out = static_cast<int>(v);
    return true;
}

bool ParseUnsigned(const std::string& text, unsigned long* out) {
    std::string::size_type first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const char* begin = text.c_str() + first;
    if (*begin == '-' || *begin == '+') return false;
    int base = 10;
    if (begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        base = 16;
        begin += 2;
        if (!std::isxdigit(static_cast<unsigned char>(*begin))) return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(begin, &end, base);
    if (end == begin || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    *out = v;
    return true;
}

std::string CurrentFocus() {
    const char* env = std::getenv("ZuInstanceName");
    if (env && ValidComponent(env)) return env;
    return kDefaultInstance;
}

const char* KeepThreadLocal(std::string& slot, bool found, const std::string& value) {
    if (!found || value.empty()) return nullptr;
    slot = value;
    return slot.c_str();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ZUPlatformInfo::ZUPlatformInfo() : m_focus(CurrentFocus()) {}

ZUPlatformInfo::~ZUPlatformInfo() = default;

std::string ZUPlatformInfo::getRegistryRoot() {
    const char* env = std::getenv("ZU_REGISTRY_DIR");
    std::string root = (env && *env) ? env : kDefaultRoot;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

int ZUPlatformInfo::getString(const char* section, const char* key, char* buffer, int* size) {
    if (!buffer || !size || *size <= 0) return 0;
    buffer[0] = '\0';
    std::string value;
    if (!LookUp(m_focus, section, key, value)) return 0;
    std::size_t copy = std::min(value.size(), static_cast<std::size_t>(*size - 1));
    std::memcpy(buffer, value.data(), copy);
    buffer[copy] = '\0';
    *size = static_cast<int>(std::min<std::size_t>(value.size(), INT32_MAX));
    return 1;
}

int ZUPlatformInfo::getString(const char* section, const char* key, std::string* value) {
    if (!value) return 0;
    std::string found;
    if (!LookUp(m_focus, section, key, found)) return 0;
    *value = std::move(found);
    return 1;
}

int ZUPlatformInfo::setString(const char* section, const char* key, const char* value, int size) {
    if (!value) return 0;
    std::size_t length =
        size < 0 ? std::strlen(value) : ::strnlen(value, static_cast<std::size_t>(size));
    std::string text(value, length);
    return Update(m_focus, section, key, &text) ? 1 : 0;
}

int ZUPlatformInfo::getRegInt(const char* section, const char* key, int* value) {
    if (!value) return 0;
    std::string text;
    if (!LookUp(m_focus, section, key, text)) return 0;
    return ParseInt(text, value) ? 1 : 0;
}

int ZUPlatformInfo::setRegInt(const char* section, const char* key, int value) {
    std::string text = std::to_string(value);
    return Update(m_focus, section, key, &text) ? ZU_REG_OK : ZU_REG_ERROR;
}

int ZUPlatformInfo::setRegString(const char* section, const char* key, const char* value) {
    if (!value) return ZU_REG_ERROR;
    std::string text(value);
    return Update(m_focus, section, key, &text) ? ZU_REG_OK : ZU_REG_ERROR;
}

int ZUPlatformInfo::delRegField(const char* section, const char* key) {
    return Update(m_focus, section, key, nullptr) ? ZU_REG_OK : ZU_REG_ERROR;
}

int ZUPlatformInfo::getNumber(const char* section, const char* key, unsigned long* value) {
    if (!value) return 0;
    std::string text;
    if (!LookUp(m_focus, section, key, text)) return 0;
    return ParseUnsigned(text, value) ? 1 : 0;
}

std::string ZUPlatformInfo::expandKeyName(const char* name) {
    std::string relative;
    if (!name || !NormalizeSection(name, relative)) return std::string();
    return SectionFolder(m_focus, relative);
}

int ZUPlatformInfo::setFocus(const std::string& instanceName) {
    if (!ValidComponent(instanceName)) return -1;
    m_focus = instanceName;
    return 0;
}

int ZUPlatformInfo::getClientHostName(const char* client, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    std::string host;
    if (!client || !ValidKey(client) || !LookUp(m_focus, "ClientHosts", client, host) ||
        host.empty()) {
        return 0;
    }
    std::size_t copy = std::min(host.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, host.data(), copy);
    buffer[copy] = '\0';
    return 1;
}

int ZUPlatformInfo::getClientHostNameMangled(const char* client, std::string& mangled) {
    if (!client || !ValidKey(client)) return 0;
    std::string value;
    if (LookUp(m_focus, "MangledHostNames", client, value) && !value.empty()) {
        mangled = value;
        return 1;
    }
    std::string host;
    if (LookUp(m_focus, "ClientHosts", client, host) && ValidKey(host.c_str()) &&
        LookUp(m_focus, "MangledHostNames", host.c_str(), value) && !value.empty()) {
        mangled = value;
        return 1;
    }
    return 0;
}

std::string ZUPlatformInfo::getPhysicalMachine() {
    std::string name;
    LookUp(m_focus, "Base", "sPhysicalMachine", name);
    return name;
}

int ZUPlatformInfo::getClientList(std::list<std::string>& clients) {
    clients.clear();
    std::vector<std::string> instances;
    CXDirectory dir;
    if (dir.open(getRegistryRoot().c_str()) == 0) {
        while (const char* name = dir.read()) {
            if (ValidComponent(name)) instances.emplace_back(name);
        }
    }
    std::sort(instances.begin(), instances.end());
    for (const auto& instance : instances) {
        std::string client;
        if (LookUp(instance, "Base", "sClientName", client) && !client.empty()) {
            clients.push_back(client);
        }
    }
    return static_cast<int>(clients.size());
}

int ZUPlatformInfo::getZUPlatformType() {
    int type = 0;
    getRegInt("Base", "nPlatformType", &type);
    return type;
}

// ---------------------------------------------------------------------------------------------

const char* ZUPI_Base::getTarvikDirectory() {
    thread_local std::string slot;
    std::string value;
    bool found = LookUp(CurrentFocus(), "Base", "dTARVIKHOME", value);
    return KeepThreadLocal(slot, found, value);
}

const char* ZUPI_Base::getTarvikTempDirectory() {
    thread_local std::string slot;
    std::string value;
    bool found = LookUp(CurrentFocus(), "Base", "dTARVIKTEMPDIR", value);
    return KeepThreadLocal(slot, found, value);
}

const char* ZUPI_Base::getHomeDirectory() {
    thread_local std::string slot;
    std::string value;
    bool found = LookUp(CurrentFocus(), "Base", "dBASEHOME", value);
    return KeepThreadLocal(slot, found, value);
}

std::string ZUPI_Focus::getFocus() {
    return CurrentFocus();
}

std::string ZUPI_Focus::getFocusClientName(bool fallbackToMachine) {
    std::string client;
    if (LookUp(CurrentFocus(), "Base", "sClientName", client) && !client.empty()) return client;
    if (fallbackToMachine) return ZUPlatformInfo().getPhysicalMachine();
    return std::string();
}

ZUPI_CommClient::ZUPI_CommClient() : m_focus(CurrentFocus()) {}

int ZUPI_CommClient::setFocus(const std::string& instanceName) {
    if (!ValidComponent(instanceName)) return -1;
    m_focus = instanceName;
    return 0;
}

std::string ZUPI_CommClient::getJobResultsDirectory(const std::string& name) {
    std::string instance = m_focus;
    if (ValidComponent(name)) {
        struct stat st;
        if (::stat(SectionFolder(name, "").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            instance = name;
        } else {
            std::vector<std::string> instances;
            CXDirectory dir;
            if (dir.open(ZUPlatformInfo::getRegistryRoot().c_str()) == 0) {
                while (const char* entry = dir.read()) {
                    if (ValidComponent(entry)) instances.emplace_back(entry);
                }
            }
            std::sort(instances.begin(), instances.end());
            for (const auto& candidate : instances) {
                std::string client;
                if (LookUp(candidate, "Base", "sClientName", client) && client == name) {
                    instance = candidate;
                    break;
                }
            }
        }
    }
    std::string directory;
    LookUp(instance, "Base", "dJOBRESULTSDIR", directory);
    return directory;
}

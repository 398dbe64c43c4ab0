#include "platform/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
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

#include "platform/Entities.h"
#include "platform/Files.h"

namespace {

const char kDefaultRoot[] = "/etc/ZuRegistry";
const char kDefaultInstance[] = "Instance001";
const char kPropertiesFile[] = ".properties";
const char kLockFile[] = ".lock";
// A registry file larger than this is not configuration: it reads as absent and no write
// replaces it. 100,000 keys of ordinary length fit well below it.
const off_t kMaxFileSize = 4 * 1024 * 1024;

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

// One line of a section file: the key and the raw (still escaped) value, or false when the line
// holds no entry (empty, a comment, binary bytes, a key without a value).
bool ParseLine(const char* begin, const char* end, std::string& key, std::string& rawValue) {
    if (end > begin && end[-1] == '\r') --end;
    if (begin == end || *begin == '#') return false;
    for (const char* p = begin; p != end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    const char* keyEnd = begin;
    while (keyEnd != end && *keyEnd != ' ' && *keyEnd != '\t') ++keyEnd;
    if (keyEnd == end || keyEnd == begin) return false;  // a key without a value
    const char* valueBegin = keyEnd;
    while (valueBegin != end && (*valueBegin == ' ' || *valueBegin == '\t')) ++valueBegin;
    if (valueBegin == end) return false;
    const char* valueEnd = end;
    while (valueEnd[-1] == ' ' || valueEnd[-1] == '\t') --valueEnd;
    key.assign(begin, keyEnd);
    rawValue.assign(valueBegin, valueEnd);
    return true;
}

// Calls visit(lineBegin, lineEnd) for every line of `text`, the line break left out.
template <typename Visit>
void ForEachLine(const std::string& text, Visit visit) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (!lineEnd) lineEnd = end;
        visit(p, lineEnd);
        p = lineEnd + 1;
    }
}

// The value of `key` in a section's text: one pass over the lines, the last line of the key
// wins. Only lines that start with the key are parsed further, so a lookup costs little more
// than scanning the bytes once.
bool FindValue(const std::string& text, const std::string& key, std::string& value) {
    bool found = false;
    std::string lineKey, raw, lastRaw;
    ForEachLine(text, [&](const char* begin, const char* end) {
        const std::size_t length = static_cast<std::size_t>(end - begin);
        if (length <= key.size() || std::memcmp(begin, key.data(), key.size()) != 0) return;
        const char next = begin[key.size()];
        if (next != ' ' && next != '\t') return;
        if (ParseLine(begin, end, lineKey, raw) && lineKey == key) {
            lastRaw.swap(raw);
            found = true;
        }
    });
    if (found) value = DecodeValue(lastRaw);
    return found;
}

enum class ReadResult { kRead, kAbsent, kFailed };

// Reads a whole small file without following a link at its last component. kAbsent only when
// nothing is there (ENOENT); a link, a folder, a device, an oversized or unreadable file is
// kFailed. `st` receives the status of what was read.
ReadResult ReadSmallFile(const std::string& path, std::string& content, struct stat& st) {
    content.clear();
    // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? ReadResult::kAbsent : ReadResult::kFailed;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        ::close(fd);
        return ReadResult::kFailed;
    }
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            content.clear();
            return ReadResult::kFailed;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > static_cast<std::size_t>(kMaxFileSize)) {
            ::close(fd);
            content.clear();
            return ReadResult::kFailed;
        }
    }
    ::close(fd);
    return ReadResult::kRead;
}

bool LookUp(const std::string& focus, const char* section, const char* key, std::string& value) {
    std::string relative;
    if (!ValidKey(key) || !NormalizeSection(section, relative)) return false;
    std::string text;
    struct stat st;
    const std::string path = SectionFolder(focus, relative) + "/" + kPropertiesFile;
    if (ReadSmallFile(path, text, st) != ReadResult::kRead) return false;
    return FindValue(text, key, value);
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

// The section text with `key` set to `value` (null: removed). Every other line stays as it
// was, comments and lines the reader skips included. A key already present has its last line
// replaced in place (that is the line readers take); a removed key loses all its lines, so no
// older one comes back. Returns false when nothing changes.
bool EditText(const std::string& text, const std::string& key, const std::string* value,
              std::string& out) {
    struct Span {
        const char* begin;
        const char* end;
    };
    std::vector<Span> lines;
    std::vector<std::size_t> keyLines;
    std::string lineKey, raw, lastRaw;
    ForEachLine(text, [&](const char* begin, const char* end) {
        if (ParseLine(begin, end, lineKey, raw) && lineKey == key) {
            keyLines.push_back(lines.size());
            lastRaw.swap(raw);
        }
        lines.push_back(Span{begin, end});
    });
    if (value && !keyLines.empty() && DecodeValue(lastRaw) == *value) return false;
    if (!value && keyLines.empty()) return false;

    const std::string newLine = value ? key + ' ' + EncodeValue(*value) : std::string();
    out.clear();
    out.reserve(text.size() + newLine.size() + 2);
    std::size_t next = 0;  // index into keyLines
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool isKeyLine = next < keyLines.size() && keyLines[next] == i;
        if (isKeyLine) ++next;
        if (isKeyLine && !value) continue;
        if (isKeyLine && i == keyLines.back()) {
            out += newLine;
            // A "\r\n" line keeps its line end.
            if (lines[i].end > lines[i].begin && lines[i].end[-1] == '\r') out += '\r';
        } else {
            out.append(lines[i].begin, lines[i].end);
        }
        const bool lastLine = i + 1 == lines.size();
        if (!lastLine || (!text.empty() && text.back() == '\n')) out += '\n';
    }
    if (value && keyLines.empty()) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += newLine;
        out += '\n';
    }
    return true;
}

// Makes the rename of a file in `folder` survive a crash.
bool SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Some file systems cannot sync a folder at all; there is nothing more to do then.
    const bool ok = rc == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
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

    const std::string target = folder + "/" + kPropertiesFile;
    std::string text;
    struct stat old;
    // Only a file that is not there starts a section from nothing. One that is there but cannot
    // be read (a link, too large, unreadable) is left alone: rewriting it from what could be
    // read would lose every other value in it.
    const ReadResult read = ReadSmallFile(target, text, old);
    bool ok = read != ReadResult::kFailed;
    std::string edited;
    if (ok && EditText(text, key, value, edited)) {
        static std::atomic<unsigned long> counter{0};
        const std::string temp = folder + "/" + kPropertiesFile + ".tmp." +
                                 std::to_string(::getpid()) + "." +
                                 std::to_string(counter.fetch_add(1));
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
        ok = fd >= 0;
        if (ok) {
            // The replacement keeps the mode and, when we may set it, the owner of the file it
            // replaces: a section set to 0600 may hold secrets.
            if (read == ReadResult::kRead) {
                ok = ::fchmod(fd, old.st_mode & 0777) == 0;
                if (ok && ::geteuid() == 0) ok = ::fchown(fd, old.st_uid, old.st_gid) == 0;
            }
            ok = ok && WriteAll(fd, edited) && ::fsync(fd) == 0;
            ok = (::close(fd) == 0) && ok;
            if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
            if (!ok) ::unlink(temp.c_str());
            if (ok) ok = SyncFolder(folder);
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
    if (!client || !*client) return 0;
    // One rule and one source: the management database's client and host, mangled the way
    // ZUClient::getHostNameMangled does it, so that a machine has the same mangled name
    // whichever of its names it is asked by.
    const std::string name(client);
    std::vector<std::pair<std::string, bool>> tries;  // (name, taken as a host name)
    tries.emplace_back(name, false);
    // This machine's name stands for the client of this instance first: of several clients on
    // one host, that is the one meant by "this machine".
    std::string machine, focusClient;
    if (LookUp(m_focus, "Base", "sPhysicalMachine", machine) && !machine.empty() &&
        ::strcasecmp(machine.c_str(), name.c_str()) == 0 &&
        LookUp(m_focus, "Base", "sClientName", focusClient) && !focusClient.empty()) {
        tries.emplace_back(focusClient, false);
    }
    tries.emplace_back(name, true);
    for (const auto& attempt : tries) {
        ZUClient resolved(attempt.first, attempt.second, 0);
        std::string value;
        if (resolved.getHostNameMangled(value, nullptr) == ZUDB_OK && !value.empty()) {
            mangled = value;
            return 1;
        }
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

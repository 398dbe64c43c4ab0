#include "Setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "platform/Database.h"
#include "platform/Entities.h"
#include "platform/Log.h"
#include "platform/Password.h"
#include "platform/Registry.h"

namespace oracli {

namespace {

// The quiet level of both channels: errors and plain lines, none of the numbered detail levels
// (the library logs whole tool transcripts and inputs there).
const int kQuietLevel = 0;
const int kVerboseLevel = 10;
// How long a command may take to return after its tools were killed.
const int kGraceSeconds = 5;

void SetWriterLevel(int level) {
    if (auto* writer = dynamic_cast<ZuLogWriter*>(g_ptrLogWriter.get())) writer->setLevel(level);
}

int WriterLevel() {
    return g_ptrLogWriter ? g_ptrLogWriter->getLevel() : kQuietLevel;
}

std::string InstanceFolder() {
    return ZUPlatformInfo::getRegistryRoot() + "/" + ZUPI_Focus::getFocus();
}

}  // namespace

bool RegistryExists(std::string* root, std::string* why) {
    *root = ZUPlatformInfo::getRegistryRoot();
    struct stat st;
    if (::stat(root->c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

std::string CheckSetup(const Invocation& inv, unsigned needs, unsigned long appId) {
    if (needs & kNeedRegistry) {
        std::string root, why;
        if (!RegistryExists(&root, &why)) {
            return "no registry at '" + root + "' (ZU_REGISTRY_DIR): " + why;
        }
        const std::string folder = InstanceFolder();
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return "no instance '" + ZUPI_Focus::getFocus() + "' in the registry at '" + root +
                   "' (ZuInstanceName): " + std::strerror(errno ? errno : ENOTDIR);
        }
        std::string logDir;
        if (!ZUPlatformInfo().getString("EventManager", "dEVLOGDIR", &logDir) || logDir.empty()) {
            Warn(inv,
                 "no log folder configured (EventManager/dEVLOGDIR of instance " +
                     ZUPI_Focus::getFocus() + "): the library's log is not written anywhere");
        }
    }
    if (needs & kNeedDatabase) {
        std::string path, why;
        if (ZuDatabase::DefaultPath(path, &why) != ZUDB_OK) {
            return why.empty() ? std::string("no management database configured (Hubnode/") +
                                     ZuDatabase::kPathKey + ")"
                               : why;
        }
        // The OS's reason first: the database's own message for a missing file says only that
        // it could not open it.
        const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe < 0) {
            return "cannot open the management database " + path + " (Hubnode/" +
                   ZuDatabase::kPathKey + "): " + std::strerror(errno);
        }
        ::close(probe);
        ZuDatabase db;
        if (db.open(path, &why) != ZUDB_OK) return why;
        if ((needs & kNeedApplication) == 0) return "";
        ApplicationId app(appId);
        const int found = app.getApplicationId(&db);
        if (found == ZUDB_NOT_FOUND) return "application " + std::to_string(appId) + " not found";
        if (found != ZUDB_OK) {
            return "cannot read application " + std::to_string(appId) + ": " + app.getLastError();
        }
        if (needs & kNeedKey) {
            Instance* instance = app.getInstance(&db);
            std::string stored;
            const bool hasPassword =
                app.getAppIdInfo().appType == ZU_APPTYPE_ORACLE_RAC ||
                (instance &&
                 instance->getProperty(ZuInstanceProperty::kConnectPassword, stored, &db) ==
                     ZUDB_OK &&
                 !stored.empty());
            if (hasPassword) {
                std::string keyPath;
                if (!ZUPassword::KeyFilePath(keyPath, &why)) return why;
                const int fd = ::open(keyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                if (fd < 0) {
                    return "cannot open the password key file " + keyPath + ": " +
                           std::strerror(errno);
                }
                ::close(fd);
            }
        }
    }
    return "";
}

void UseQuietLogLevels() {
    auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr || *value == '\0';
    };
    if (unset("ZU_DEBUG_LEVEL")) ZuSetDebugLevel(kQuietLevel);
    if (unset("ZU_LOG_WRITER_LEVEL")) SetWriterLevel(kQuietLevel);
}

void UseVerboseLogLevels() {
    ZuSetDebugLevel(kVerboseLevel);
    SetWriterLevel(kVerboseLevel);
}

void LogAnswer(const Invocation& inv, const std::string& text) {
    EvEvent event;
    const std::string tag = "oralib " + inv.command;
    event.Debug(tag.c_str(), "%s", text.c_str());
}

ToolLogCapture::ToolLogCapture()
    : m_ownerPid(static_cast<int>(::getpid())),
      m_debugLevel(ZuGetDebugLevel()),
      m_writerLevel(WriterLevel()) {
    m_previous = ZuSetLogSink(this);
    ZuSetDebugLevel(kVerboseLevel);
    SetWriterLevel(kVerboseLevel);
}

ToolLogCapture::~ToolLogCapture() {
    ZuSetDebugLevel(m_debugLevel);
    SetWriterLevel(m_writerLevel);
    ZuSetLogSink(m_previous);
}

void ToolLogCapture::Write(const ZuLogRecord& record) {
    // What the tool's own levels would have let through goes on to the files.
    const int admitted = record.channel == ZU_LOG_STRUCTURED ? m_writerLevel : m_debugLevel;
    const bool forward = record.isError || record.level <= 0 || record.level <= admitted;
    if (static_cast<int>(::getpid()) != m_ownerPid) {
        // A forked child: the mutex may have been held at the fork.
        if (forward) m_previous->Write(record);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(record);
    }
    if (forward) m_previous->Write(record);
}

std::vector<ZuLogRecord> ToolLogCapture::Records() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

bool ParseTimeout(const std::string& text, int* seconds, std::string* error) {
    long long value = 0;
    // A day is far beyond any probe; the bound keeps the arithmetic simple.
    if (!ParseInt64(text, &value) || value < 1 || value > 86400) {
        *error = "--timeout needs a number of seconds from 1 to 86400";
        return false;
    }
    *seconds = static_cast<int>(value);
    return true;
}

int KillChildProcesses() {
    const pid_t self = ::getpid();
    int killed = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (struct dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The name in parentheses may hold blanks and parentheses: the fields follow the last
        // ')': state, then the parent's pid.
        const std::string::size_type close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
        if (parent == self && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
    }
    ::closedir(proc);
    return killed;
}

Deadline::Deadline(const Invocation& inv, int seconds)
    : m_command(inv.command), m_json(inv.json), m_seconds(seconds) {
    if (m_seconds > 0) m_thread = std::thread(&Deadline::Watch, this);
}

Deadline::~Deadline() {
    m_done.store(true);
    if (m_thread.joinable()) m_thread.join();
}

std::string Deadline::Message() const {
    return "timed out after " + std::to_string(m_seconds) +
           (m_seconds == 1 ? " second" : " seconds") + " (the Oracle tool was stopped)";
}

void Deadline::Watch() {
    using Clock = std::chrono::steady_clock;
    const auto step = std::chrono::milliseconds(50);
    const auto limit = Clock::now() + std::chrono::seconds(m_seconds);
    while (!m_done.load() && Clock::now() < limit) std::this_thread::sleep_for(step);
    if (m_done.load()) return;
    m_expired.store(true);
    // A tool started after this sweep (the next probe of the same command) is caught by the
    // next one: keep sweeping until the command returns or the grace period ends.
    const auto grace = Clock::now() + std::chrono::seconds(kGraceSeconds);
    while (!m_done.load() && Clock::now() < grace) {
        KillChildProcesses();
        std::this_thread::sleep_for(step);
    }
    if (m_done.load()) return;
    // The command is stuck somewhere no kill reaches: end the process with the promised exit
    // code. write(2) only: another thread may hold the stdio locks.
    const std::string text = "oralib " + m_command + ": " + Message() + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
    if (m_json) {
        const std::string object = JsonObject()
                                       .Add("command", m_command)
                                       .Add("error", Message())
                                       .Add("exitCode", static_cast<int>(kExitFailed))
                                       .AddRaw("reasons", "[]")
                                       .Str() +
                                   "\n";
        ignored = ::write(STDOUT_FILENO, object.data(), object.size());
    }
    (void)ignored;
    ::_exit(kExitFailed);
}

}  // namespace oracli

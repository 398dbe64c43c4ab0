// What the commands that work on an installation share: the configuration check that runs
// before them, the tool's own log levels, and the time limit of --timeout.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "oralib/AgentContext.h"
#include "platform/Entities.h"
#include "platform/Log.h"

namespace oracli {

// The parts of the installation a command needs, checked in this order.
enum SetupNeeds : unsigned {
    kNeedRegistry = 1u << 0,     // the registry root and the instance's folder
    kNeedDatabase = 1u << 1,     // the management database opens with its schema
    kNeedApplication = 1u << 2,  // the application id names a row of the database
    kNeedKey = 1u << 3,          // the password key file, when the instance stores a password
};

// Checks what `needs` names and returns "" when all is there, else the first thing missing in
// words an administrator can act on: "no registry at '/etc/ZuRegistry' (ZU_REGISTRY_DIR):
// No such file or directory", "cannot open the management database ...", "application 99 not
// found", "cannot open the password key file ...". Without a log folder it warns on standard
// error where the log would have gone (nowhere) and goes on.
std::string CheckSetup(const Invocation& inv, unsigned needs, unsigned long appId = 0);

// The registry root folder and whether it exists (with the OS reason when it does not).
bool RegistryExists(std::string* root, std::string* why);

// The tool's own log levels: errors, plain lines and its answers unless ZU_DEBUG_LEVEL or
// ZU_LOG_WRITER_LEVEL say otherwise; Verbose raises both to everything (10).
void UseQuietLogLevels();
void UseVerboseLogLevels();
// One line in the tool's log with a command's answer.
void LogAnswer(const Invocation& inv, const std::string& text);

// Sees every record the library writes (levels raised to 10 for as long as it lives) while the
// log files get only what the tool's own levels admit: a command can show all the reasons it
// found without copying them into the log. Installs itself on construction, restores the
// previous sink and levels on destruction.
class ToolLogCapture : public ZuLogSink {
  public:
    ToolLogCapture();
    ~ToolLogCapture() override;
    ToolLogCapture(const ToolLogCapture&) = delete;
    ToolLogCapture& operator=(const ToolLogCapture&) = delete;
    void Write(const ZuLogRecord& record) override;
    std::vector<ZuLogRecord> Records() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<ZuLogRecord> m_records;
    ZuLogSink* m_previous = nullptr;
    int m_ownerPid;
    int m_debugLevel;
    int m_writerLevel;
};

// Parses "--timeout SECONDS" (a positive whole number); false with *error set otherwise.
bool ParseTimeout(const std::string& text, int* seconds, std::string* error);

// The time limit of one command. Once it passes, every child process of this process (the
// Oracle tool a probe runs) is killed, so the library's read ends and the command returns;
// should the command still not return within a grace period, the process ends with exit 3 and
// the time-out message. Seconds 0: no limit.
class Deadline {
  public:
    Deadline(const Invocation& inv, int seconds);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    bool Expired() const { return m_expired.load(); }
    // "timed out after N seconds (the Oracle tool was stopped)"
    std::string Message() const;

  private:
    void Watch();
    std::string m_command;
    bool m_json;
    int m_seconds;
    std::atomic<bool> m_expired{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// The outputs of GetAgentContextInit for one application and the context over them, released
// (strings freed, the decrypted password wiped) when the object goes, on every path out.
struct AgentContextOut {
    EvEvent* event = new EvEvent();
    char* sid = nullptr;
    char* oraHome = nullptr;
    char* osUser = nullptr;
    char* tnsAdmin = nullptr;
    char* connect = nullptr;
    char firstErr[ORA_FIRST_ERR_SIZE] = {};
    int instanceId = 0;
    OraAgentContext_t ctx{event, sid, oraHome, osUser, tnsAdmin, firstErr, connect};

    AgentContextOut() = default;
    AgentContextOut(const AgentContextOut&) = delete;
    AgentContextOut& operator=(const AgentContextOut&) = delete;
    ~AgentContextOut() { CleanupAgentContext(&ctx); }

    // GetAgentContextInit's answer: 0 when the context was built.
    int Init(unsigned long appId) {
        ApplicationId app(appId);
        return GetAgentContextInit(&app, sid, oraHome, osUser, tnsAdmin, connect, &instanceId);
    }
};

// Kills every child process of this process (SIGKILL); returns how many were signalled.
int KillChildProcesses();

}  // namespace oracli

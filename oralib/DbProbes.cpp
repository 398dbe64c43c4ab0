#include "oralib/DbProbes.h"

#include <atomic>
#include <string>
#include <vector>

#include "SqlAnswer.h"
#include "oralib/ScriptExec.h"
#include "platform/Log.h"
#include "platform/Registry.h"

namespace {

const char kStatusTag[] = "OraLib::OraLibCheckDBStatus";
const char kModeTag[] = "OraLib::OraLibCheckDBStatusAndArchiveLogMode";

const char kOpenCheck[] = "set heading off;\nselect 'STATUS=OPEN;' FROM DUAL;\nquit;\n";
const char kOpenMarker[] = "STATUS=OPEN;";
const char kReadWriteCheck[] = "set heading off;\nselect open_mode from v$database;\nquit;\n";
const char kReadWriteMarker[] = "READ WRITE";
const char kModeCheck[] =
    "set heading off;\nselect 'Mode='||log_mode,  ',OpenM='||open_mode from v$database;\nquit;\n";
const char kArchiveLogMarker[] = "Mode=ARCHIVELOG";
const char kOpenReadWriteMarker[] = "OpenM=READ WRITE";

// -1 until the registry has been read; then the value's low 32 bits. Atomic so that threads
// racing on the first use do not race on the memory as well.
std::atomic<int64_t> g_roleFlags{-1};

// Whether one of the answers holds `text`.
bool AnyHolds(const std::vector<std::string>& answers, const char* text) {
    for (const std::string& rest : answers) {
        if (rest.find(text) != std::string::npos) return true;
    }
    return false;
}

// Runs one probe script; the result of the run itself is not consulted (the answers decide).
void RunProbe(OraAgentContext_t* ctx, EvEvent* log, const char* tag, const char* script,
              std::string& output) {
    std::string text = script;
    OraLibExecuteSQLScript(ctx, text, output, nullptr, false);
    log->DebugLvl(tag, 4, "Output=[%s]", output.c_str());
}

// Runs one probe script into `output`; true when the output fails it, which is then logged
// and its cause given to `why`.
bool ProbeFailed(OraAgentContext_t* ctx, EvEvent* log, const char* tag, const char* script,
                 std::string& output, std::string* why) {
    output.clear();
    RunProbe(ctx, log, tag, script, output);
    const std::string cause = oralib_sql::FailureOf(output);
    if (cause.empty()) return false;
    log->Error(tag, "SqlScript=[%s] Failed ... output=[%s]", script, output.c_str());
    if (why) *why = cause;
    return true;
}

int StatusAndArchiveLogMode(OraAgentContext_t* ctx, std::string* why) {
    EvEvent own;
    EvEvent* log = ctx->event ? ctx->event : &own;
    std::string output;
    if (ProbeFailed(ctx, log, kModeTag, kOpenCheck, output, why)) return -1;
    if (oralib_sql::AnswerLines(output, kOpenMarker).empty()) {
        log->Error(kModeTag, "Status output:%s", output.c_str());
        if (why) *why = "the database did not answer";
        return -1;
    }

    if (ProbeFailed(ctx, log, kModeTag, kModeCheck, output, why)) return -1;
    const std::vector<std::string> modes = oralib_sql::AnswerLines(output, kArchiveLogMarker);
    if (modes.empty()) {
        log->Error(kModeTag, "Database mode is not in the ARCHIVELOG mode :[%s]", output.c_str());
        if (why) *why = "the database is not in ARCHIVELOG mode";
        return -1;
    }
    if (GetOraRunLogBackupOnPrimary() != 0 && !AnyHolds(modes, kOpenReadWriteMarker)) {
        log->Error(kModeTag, "Database mode is not in the READ WRITE for primary node:[%s]",
                   output.c_str());
        if (why) *why = "the database is not open READ WRITE";
        return -1;
    }
    return 0;
}

}  // namespace

uint32_t GetOraRunBackupOnStandby() {
    int64_t flags = g_roleFlags.load();
    if (flags < 0) {
        ZUPlatformInfo info;
        const char* section = (info.getZUPlatformType() & 1) ? "Hubnode" : "OracleAgent";
        unsigned long value = 0;
        flags = info.getNumber(section, "sORARUNBKPONDBROLE", &value) != 0
                    ? static_cast<int64_t>(value & 0xFFFFFFFFUL)
                    : 0;
        g_roleFlags.store(flags);
    }
    return static_cast<uint32_t>(flags);
}

uint32_t GetOraRunDataBackupOnStandby() {
    return GetOraRunBackupOnStandby() & ORA_RUN_DATA_BACKUP_ON_STANDBY;
}

uint32_t GetOraRunLogBackupOnStandby() {
    return GetOraRunBackupOnStandby() & ORA_RUN_LOG_BACKUP_ON_STANDBY;
}

uint32_t GetOraRunLogBackupOnPrimary() {
    return GetOraRunBackupOnStandby() & ORA_RUN_LOG_BACKUP_ON_PRIMARY;
}

uint32_t GetOraRunDataBackupOnPrimary() {
    return GetOraRunBackupOnStandby() & ORA_RUN_DATA_BACKUP_ON_PRIMARY;
}

int OraLibCheckDBStatus(OraAgentContext_t* ctx) {
    if (!ctx) return -1;
    try {
        EvEvent own;
        EvEvent* log = ctx->event ? ctx->event : &own;
        const bool readWrite = GetOraRunLogBackupOnPrimary() != 0;
        const char* script = readWrite ? kReadWriteCheck : kOpenCheck;
        const char* marker = readWrite ? kReadWriteMarker : kOpenMarker;

        std::string output;
        if (ProbeFailed(ctx, log, kStatusTag, script, output, nullptr)) return -1;
        log->Debug(kStatusTag, "Status output:%s", output.c_str());
        if (oralib_sql::AnswerLines(output, marker).empty()) {
            log->Error(kStatusTag, "Status output:%s", output.c_str());
            return -1;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

int OraLibCheckDBStatusAndArchiveLogMode(OraAgentContext_t* ctx) {
    return oralib_probe::CheckDBStatusAndArchiveLogMode(ctx, nullptr);
}

int oralib_probe::CheckDBStatusAndArchiveLogMode(OraAgentContext_t* ctx, std::string* why) {
    if (!ctx) {
        if (why) *why = "no agent context";
        return -1;
    }
    try {
        return StatusAndArchiveLogMode(ctx, why);
    } catch (...) {
        if (why) *why = "the check failed";
        return -1;
    }
}

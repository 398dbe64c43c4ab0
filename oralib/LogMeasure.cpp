#include "oralib/LogMeasure.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

#include "SqlAnswer.h"
#include "oralib/ScriptExec.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Strings.h"

namespace {

const char kTagLogs[] = "OraLib::OraLibGetNumberOfLogsToArchive";
const char kTagOnDisk[] = "OraLib::OraLibGetNumLogsOnDisk";
const char kTagPercent[] = "OraLib::OraLibGetDiskPercentFreeByLogsToArchive";
const char kLogsSignature[] =
    "int OraLibGetNumberOfLogsToArchive(OraAgentContext_t*, int&, std::string&, bool&)";

const char kDestScript[] =
    "set heading off;\n"
    "select 'ARCHIVE_DEST=' || DESTINATION ||'^' from (select DESTINATION from V$ARCHIVE_DEST "
    "where STATUS='VALID') where ROWNUM=1;\n"
    "quit;\n";
// The local destinations in every configured state, for when none is VALID (a destination
// whose disk filled is in ERROR, one that reached its quota FULL).
const char kLocalDestScript[] =
    "set heading off;\n"
    "select 'DEST_STATE=' || STATUS || '|' || DESTINATION || '^' from V$ARCHIVE_DEST where "
    "TARGET='PRIMARY' and STATUS<>'INACTIVE' and DESTINATION is not null order by DEST_ID;\n"
    "quit;\n";
const char kFraNameScript[] =
    "set heading off;\n"
    "select 'ARCHIVE_DEST=' || NAME||'^' from (select NAME from V$RECOVERY_FILE_DEST) where "
    "ROWNUM=1;\n"
    "quit;\n";
const char kCountScriptHead[] =
    "set heading off;\n"
    "select 'COUNT=' || count (*) || '^' from v$archived_log where backup_count = 0 and "
    "status = 'A' and name like '";
const char kCountScriptTail[] = "';\nquit;\n";
const char kFraPercentScript[] =
    "set heading off;\n"
    "select 'PERCENT_FREE=' ||  (100 - floor(sum(PERCENT_SPACE_USED) ) ) ||'^' from "
    "V$RECOVERY_AREA_USAGE;\n"
    "quit;\n";
const char kAsmPercentScriptHead[] =
    "set heading off;\n"
    "select 'PERCENT_FREE=' ||  floor ( free_mb/total_mb*100 ) ||'^' from v$asm_diskgroup "
    "where name='";
const char kAsmPercentScriptTail[] = "';\nquit;\n";

const char kMarkerDest[] = "ARCHIVE_DEST=";
const char kMarkerCount[] = "COUNT=";
const char kMarkerPercent[] = "PERCENT_FREE=";
const char kMarkerState[] = "DEST_STATE=";

// The log handle of a context; a context without one logs through `fallback`.
EvEvent& EventOf(OraAgentContext_t* ctx, EvEvent& fallback) {
    return ctx && ctx->event ? *ctx->event : fallback;
}

// The value a measurement script printed after `marker`, up to its "^". False when the script
// failed: "ERROR at" or an Oracle error line anywhere, or no answer line with the marker; `why`
// then says which.
bool MarkedValue(const std::string& output, const char* marker, std::string& value,
                 std::string* why) {
    const std::string errors = oralib_sql::FailureOf(output);
    if (errors.empty() && oralib_sql::MarkedValue(output, marker, &value)) return true;
    if (why) *why = errors.empty() ? std::string("no answer carrying ") + marker : errors;
    return false;
}

// The leading decimal digits of `text` (after an optional sign); 0 when there are none. A
// count too large for an int is held at INT_MAX rather than wrapping into a small number.
int LeadingInt(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// A percentage read from the start of `text` without its fraction; 0 when nothing can be read.
// A negative or not-a-number reading (an over-full area) is 0 percent free: converting it to an
// unsigned number directly would be undefined.
unsigned long PercentFromText(const std::string& text) {
    const double value = std::strtod(text.c_str(), nullptr);
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(ULONG_MAX)) return ULONG_MAX;
    return static_cast<unsigned long>(value);
}

// Runs one measurement script; only its output is judged by the callers.
void RunScript(OraAgentContext_t* ctx, const std::string& script, std::string& output) {
    std::string text = script;
    output.clear();
    OraLibExecuteSQLScript(ctx, text, output, nullptr, false);
}

void LogFailedScript(EvEvent& ev, const char* tag, const std::string& script,
                     const std::string& output) {
    ev.Debug(tag, "SqlScript=[%s] Failed ... output=[%s]", script.c_str(), output.c_str());
}

// Runs `script` and reads the value after `marker`; logs a failure with the whole output.
int MeasureStep(OraAgentContext_t* ctx, const char* tag, const std::string& script,
                const char* marker, std::string& value, std::string* why) {
    EvEvent& ev = *ctx->event;
    std::string output;
    RunScript(ctx, script, output);
    ev.DebugLvl(tag, 4, "Output=[%s]", output.c_str());
    if (!MarkedValue(output, marker, value, why)) {
        LogFailedScript(ev, tag, script, output);
        return -1;
    }
    return 0;
}

int NumberOfLogsToArchive(OraAgentContext_t* ctx, int& count, std::string& destPath,
                          bool& isFRA) {
    std::string destination;
    const int found = oralib_measure::ValidDestination(ctx, destination, nullptr);
    if (found != 0) return -1;

    if (destination.find("DB_RECOVERY_FILE_DEST") != std::string::npos) {
        isFRA = true;
        if (oralib_measure::RecoveryAreaName(ctx, destination, nullptr) != 0) return -1;
    }
    destPath = destination;
    return oralib_measure::CountLogs(ctx, destination, count, nullptr);
}

int NumLogsOnDisk(EvEvent& ev, const std::string& dirPath, int& count) {
    std::string path = dirPath;
    CQiDirectory dir;
    count = 0;
    CQiError opened = dir.Open(path, "*", true);
    if (!opened.Success()) {
        ev.Debug(kTagOnDisk, "Failed to open the directory: %s\n", path.c_str());
        // The destination may be a file-name prefix inside a folder rather than a folder. A
        // folder that exists but cannot be read is no such prefix: counted through its parent it
        // would pass for one log, a wrong count reported as a success.
        const long why = opened.GetErrorCode();
        const std::string::size_type slash = path.rfind('/');
        if (slash != std::string::npos && (why == ENOENT || why == ENOTDIR)) {
            const std::string pattern = path.substr(slash + 1) + "*";
            path.erase(slash);
            opened = dir.Open(path, pattern, true);
        }
    }
    if (!opened.Success()) {
        ev.Debug(kTagOnDisk, "Failed to open the directory: %s\n", path.c_str());
        return -1;
    }

    for (;;) {
        SQiDirEntry entry;
        bool end = false;
        const CQiError read = dir.GetEntry(&entry, end);
        if (!read.Success()) {
            ev.Debug(kTagOnDisk, "Failed to read the directory contents: %s\n", path.c_str());
            dir.Close();
            return -1;
        }
        if (end) break;
        if (entry.name == "." || entry.name == ".." || entry.name == "lost+found" ||
            entry.name == ".snapshot") {
            continue;
        }
        if (count < INT_MAX) ++count;
    }
    dir.Close();
    return 0;
}

int DiskPercentFree(OraAgentContext_t* ctx, unsigned long& percentFree,
                    const std::string& diskGroup, bool isFRA) {
    return oralib_measure::PercentFree(ctx, diskGroup, isFRA, percentFree, nullptr);
}

}  // namespace

namespace oralib_measure {

int ValidDestination(OraAgentContext_t* ctx, std::string& destination, std::string* why) {
    EvEvent& ev = *ctx->event;
    const std::string script = kDestScript;
    std::string output;
    RunScript(ctx, script, output);
    ev.DebugLvl(kTagLogs, 4, "SqlScript=[%s],Output=[%s]", script.c_str(), output.c_str());
    const std::string errors = oralib_sql::FailureOf(output);
    if (errors.empty() && oralib_sql::MarkedValue(output, kMarkerDest, &destination)) return 0;
    LogFailedScript(ev, kTagLogs, script, output);
    // Without an error the view answered, only no destination was VALID.
    if (why) *why = errors.empty() ? std::string("no answer carrying ") + kMarkerDest : errors;
    return errors.empty() ? 1 : -1;
}

int LocalDestinations(OraAgentContext_t* ctx, std::vector<LocalDestination>& found,
                      std::string* why) {
    EvEvent& ev = *ctx->event;
    found.clear();
    const std::string script = kLocalDestScript;
    std::string output;
    RunScript(ctx, script, output);
    ev.DebugLvl(kTagLogs, 4, "SqlScript=[%s],Output=[%s]", script.c_str(), output.c_str());
    const std::string errors = oralib_sql::FailureOf(output);
    if (!errors.empty()) {
        LogFailedScript(ev, kTagLogs, script, output);
        if (why) *why = errors;
        return -1;
    }
    for (const std::string& rest : oralib_sql::AnswerLines(output, kMarkerState)) {
        // STATUS never holds "|"; the destination may, so only the first one separates.
        const std::string::size_type bar = rest.find('|');
        const std::string::size_type end = rest.rfind('^');
        if (bar == std::string::npos || end == std::string::npos || end < bar) continue;
        LocalDestination d;
        d.status = rest.substr(0, bar);
        d.destination = rest.substr(bar + 1, end - bar - 1);
        trim_both(d.status);
        trim_both(d.destination);
        found.push_back(d);
    }
    return 0;
}

int RecoveryAreaName(OraAgentContext_t* ctx, std::string& name, std::string* why) {
    if (g_ptrLogWriter && g_ptrLogWriter->getLevel() >= 0) {
        g_ptrLogWriter->write(0, kLogsSignature, __LINE__, 0, 0,
                              "Archive log location is FRA, therefore get the FRA usage");
    }
    return MeasureStep(ctx, kTagLogs, kFraNameScript, kMarkerDest, name, why);
}

int CountLogs(OraAgentContext_t* ctx, const std::string& destination, int& count,
              std::string* why) {
    count = 0;
    // An ASM destination names a disk group (and maybe a folder in it), whose files lie below
    // it; a file-system destination is matched as a plain prefix of the log names.
    std::string pattern = destination;
    if (destination.find('+') != std::string::npos) pattern += "/";
    pattern += "%";
    const std::string script =
        std::string(kCountScriptHead) + OraLibSqlQuoteLiteral(pattern) + kCountScriptTail;
    std::string value;
    if (MeasureStep(ctx, kTagLogs, script, kMarkerCount, value, why) != 0) return -1;
    ctx->event->Debug(kTagLogs, "Output=[%s]", value.c_str());
    count = LeadingInt(value);
    return 0;
}

int PercentFree(OraAgentContext_t* ctx, const std::string& diskGroup, bool isFRA,
                unsigned long& percentFree, std::string* why) {
    const std::string script =
        isFRA ? std::string(kFraPercentScript)
              : std::string(kAsmPercentScriptHead) + OraLibSqlQuoteLiteral(diskGroup) +
                    kAsmPercentScriptTail;
    std::string value;
    if (MeasureStep(ctx, kTagPercent, script, kMarkerPercent, value, why) != 0) {
        // No row: the group does not exist (or the view is empty).
        if (why && why->compare(0, 3, "no ") == 0) {
            *why = isFRA ? "the recovery area reported no usage"
                         : "no ASM disk group named [" + diskGroup + "]";
        }
        return -1;
    }
    ctx->event->Debug(kTagPercent, "Output=[%s]", value.c_str());
    percentFree = PercentFromText(value);
    return 0;
}

std::string AsmDiskGroup(const std::string& destination) {
    const std::string::size_type plus = destination.find('+');
    if (plus == std::string::npos) return std::string();
    const std::string::size_type slash = destination.find('/', plus + 1);
    return destination.substr(plus + 1,
                              slash == std::string::npos ? std::string::npos : slash - plus - 1);
}

}  // namespace oralib_measure

std::string OraLibSqlQuoteLiteral(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    for (const char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted;
}

int OraLibGetNumberOfLogsToArchive(OraAgentContext_t* ctx, int& count, std::string& destPath,
                                   bool& isFRA) {
    count = 0;
    EvEvent fallback;
    if (!ctx || !ctx->event) {
        fallback.Error(kTagLogs, "No agent context with a log handle was given");
        return -1;
    }
    try {
        return NumberOfLogsToArchive(ctx, count, destPath, isFRA);
    } catch (const std::exception& e) {
        ctx->event->Error(kTagLogs, "Measurement failed: %s", e.what());
    } catch (...) {
        ctx->event->Error(kTagLogs, "Measurement failed");
    }
    count = 0;
    return -1;
}

int OraLibGetNumLogsOnDisk(OraAgentContext_t* ctx, std::string& dirPath, int& count) {
    count = 0;
    EvEvent fallback;
    EvEvent& ev = EventOf(ctx, fallback);
    try {
        return NumLogsOnDisk(ev, dirPath, count);
    } catch (const std::exception& e) {
        ev.Error(kTagOnDisk, "Directory count failed: %s", e.what());
    } catch (...) {
        ev.Error(kTagOnDisk, "Directory count failed");
    }
    count = 0;
    return -1;
}

int OraLibGetDiskPercentFreeByLogsToArchive(OraAgentContext_t* ctx, unsigned long& percentFree,
                                            std::string& diskGroup, bool isFRA) {
    EvEvent fallback;
    if (!ctx || !ctx->event) {
        fallback.Error(kTagPercent, "No agent context with a log handle was given");
        return -1;
    }
    try {
        return DiskPercentFree(ctx, percentFree, diskGroup, isFRA);
    } catch (const std::exception& e) {
        ctx->event->Error(kTagPercent, "Measurement failed: %s", e.what());
    } catch (...) {
        ctx->event->Error(kTagPercent, "Measurement failed");
    }
    return -1;
}

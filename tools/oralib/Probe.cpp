// oralib probe: builds the agent context of an application from the management database and
// runs both database probes, printing what was decided and why.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "Setup.h"
#include "oralib/AgentContext.h"
#include "oralib/DbProbes.h"
#include "platform/Entities.h"
#include "platform/Log.h"
#include "platform/Registry.h"

namespace {

const char kUsage[] =
    "Usage: oralib probe --app ID [--timeout SECONDS] [-v]\n"
    "\n"
    "Builds the agent context of application (subclient) --app from the management database:\n"
    "the instance's SID (for an Oracle RAC application the RAC instance of this node), Oracle\n"
    "home, OS user, TNS admin directory and connect string (shown with its password hidden).\n"
    "Then runs the two database probes through sqlplus as the OS user:\n"
    "  status       the database is open; open READ WRITE when log backups run on the\n"
    "               primary (bit 4 of sORARUNBKPONDBROLE)\n"
    "  archive log  the database is open and in ARCHIVELOG mode (and READ WRITE as above)\n"
    "Each verdict is printed with the lines the library logged as its reason.\n"
    "  --timeout SECONDS  stop the Oracle tool and give up after that long (exit 3)\n"
    "  -v, --verbose      log everything the library writes (the tool logs errors and\n"
    "                     its answer otherwise)\n"
    "Before anything runs, the registry, the management database, the application and the\n"
    "password key file are checked; the first one missing is named (exit 3).\n"
    "\n"
    "Exit code 0 when both probes pass, 1 when a probe fails, 3 when the context cannot be\n"
    "built or the time ran out.\n";

// Tags of the lines that explain a probe's verdict.
const char* const kReasonTags[] = {
    "OraLib::OraLibCheckDBStatus", "OraLib::OraLibCheckDBStatusAndArchiveLogMode",
    "OraLib::executeSQLScript",    "OraLib::FillUnixEnv",
};

bool IsReasonTag(const std::string& tag) {
    for (const char* t : kReasonTags)
        if (tag == t) return true;
    return false;
}

// The connect string with its password replaced by "***" (also hiding its length).
std::string HidePassword(const std::string& connect) {
    const size_t slash = connect.find('/');
    if (slash == std::string::npos || slash == 0) return connect;
    size_t end = connect.rfind('@');
    if (end == std::string::npos || end < slash) {
        end = connect.find(' ', slash);
        if (end == std::string::npos) end = connect.size();
    }
    if (end == slash + 1) return connect;  // no password (wallet)
    return connect.substr(0, slash + 1) + "***" + connect.substr(end);
}

// The error lines written between two points of the capture, in order.
std::vector<std::string> ReasonsSince(const oracli::ToolLogCapture& capture, size_t from) {
    std::vector<std::string> out;
    const auto records = capture.Records();
    for (size_t i = from; i < records.size(); ++i) {
        if (records[i].isError && IsReasonTag(records[i].tag)) out.push_back(records[i].text);
    }
    return out;
}

using oracli::JsonArray;

void PrintVerdict(const char* name, int result, const std::string& passed,
                  const std::vector<std::string>& reasons) {
    std::cout << name << ": " << (result == 0 ? "OK, " + passed : std::string("FAILED")) << "\n";
    for (const auto& reason : reasons) {
        std::string text = reason;
        for (size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 5)) {
            text.replace(p, 1, "\n    ");
        }
        std::cout << "  because: " << text << "\n";
    }
}

std::string RoleText(uint32_t flags) {
    std::string text;
    auto add = [&](uint32_t bit, const char* what) {
        if (!(flags & bit)) return;
        text += text.empty() ? "" : ", ";
        text += what;
    };
    add(ORA_RUN_DATA_BACKUP_ON_STANDBY, "data backups on the standby");
    add(ORA_RUN_LOG_BACKUP_ON_STANDBY, "log backups on the standby");
    add(ORA_RUN_LOG_BACKUP_ON_PRIMARY, "log backups on the primary");
    add(ORA_RUN_DATA_BACKUP_ON_PRIMARY, "data backups on the primary");
    return text.empty() ? "no role set" : text;
}

int Run(oracli::Invocation& inv) {
    oracli::ArgParser parser;
    unsigned long appId = 0;
    if (!oracli::ParseOptionsOnly(inv, &parser, {"--app", "--timeout"}, {"-v", "--verbose"}) ||
        !oracli::ParseAppOption(inv, parser, &appId)) {
        return oracli::kExitUsage;
    }
    std::string error;
    int timeout = 0;
    if (parser.Has("--timeout") && !oracli::ParseTimeout(parser.Value("--timeout"), &timeout, &error)) {
        return oracli::UsageError(inv, error);
    }
    if (parser.Has("-v") || parser.Has("--verbose")) oracli::UseVerboseLogLevels();
    const std::string setup = oracli::CheckSetup(
        inv, oracli::kNeedRegistry | oracli::kNeedDatabase | oracli::kNeedApplication | oracli::kNeedKey,
        appId);
    if (!setup.empty()) return oracli::Failed(inv, setup);

    // The capture sees every line (the reasons); the log files get what the tool levels admit.
    oracli::ToolLogCapture capture;
    oracli::AgentContextOut agent;
    if (agent.Init(appId) != 0) {
        // Everything the context's construction said: its own lines and the errors of the
        // structured log.
        std::vector<std::string> reasons;
        for (const auto& r : capture.Records()) {
            const bool contextLine = r.channel == ZU_LOG_DIAGNOSTIC &&
                                     (r.tag == "GetAgentContextInit" || r.tag == "getCurrentClientId" ||
                                      r.tag == "::DecryptThePassword");
            if (contextLine || (r.channel == ZU_LOG_STRUCTURED && r.level < 0)) reasons.push_back(r.text);
        }
        return oracli::Failed(inv, "cannot build the agent context of application " + std::to_string(appId),
                              reasons);
    }

    const std::string hidden = HidePassword(agent.connect ? agent.connect : "");
    const std::string sidText = agent.sid ? agent.sid : "";
    const std::string homeText = agent.oraHome ? agent.oraHome : "";
    const std::string userText = agent.osUser ? agent.osUser : "";
    const std::string tnsText = agent.tnsAdmin ? agent.tnsAdmin : "";

    const uint32_t flags = GetOraRunBackupOnStandby();
    const char* section = (ZUPlatformInfo().getZUPlatformType() & 1) ? "Hubnode" : "OracleAgent";
    const bool readWrite = GetOraRunLogBackupOnPrimary() != 0;

    oracli::Deadline deadline(inv, timeout);
    size_t mark = capture.Records().size();
    const int status = OraLibCheckDBStatus(&agent.ctx);
    const std::vector<std::string> statusReasons = ReasonsSince(capture, mark);
    mark = capture.Records().size();
    const int archive = OraLibCheckDBStatusAndArchiveLogMode(&agent.ctx);
    const std::vector<std::string> archiveReasons = ReasonsSince(capture, mark);
    const std::string firstError = agent.firstErr;
    CleanupAgentContext(&agent.ctx);  // the password goes now, not after the answer is printed
    if (deadline.Expired()) {
        oracli::LogAnswer(inv, "application " + std::to_string(appId) + ": " + deadline.Message());
        return oracli::Failed(inv, deadline.Message());
    }
    oracli::LogAnswer(inv, "application " + std::to_string(appId) + ": status " +
                               (status == 0 ? "OK" : "FAILED") + ", archive log mode " +
                               (archive == 0 ? "OK" : "FAILED"));

    const std::string openText = readWrite ? "open READ WRITE" : "open";
    if (inv.json) {
        std::cout << oracli::JsonObject()
                         .Add("appId", static_cast<long long>(appId))
                         .Add("context", true)
                         .Add("sid", sidText)
                         .Add("oracleHome", homeText)
                         .Add("osUser", userText)
                         .Add("tnsAdmin", tnsText)
                         .Add("connect", hidden)
                         .Add("roleFlags", static_cast<long long>(flags))
                         .Add("roleSection", section)
                         .Add("requireReadWrite", readWrite)
                         .Add("status", status)
                         .AddRaw("statusReasons", JsonArray(statusReasons))
                         .Add("archiveLogMode", archive)
                         .AddRaw("archiveLogModeReasons", JsonArray(archiveReasons))
                         .Add("firstError", firstError)
                         .Str()
                  << "\n";
    } else {
        std::cout << "application " << appId << "\n"
                  << "  SID          " << sidText << "\n"
                  << "  Oracle home  " << homeText << "\n"
                  << "  OS user      " << userText << "\n"
                  << "  TNS admin    " << (tnsText.empty() ? "(none)" : tnsText) << "\n"
                  << "  connect      " << hidden << "\n"
                  << "role flags " << flags << " (section " << section << "): " << RoleText(flags)
                  << "\n";
        PrintVerdict("status", status, openText, statusReasons);
        PrintVerdict("archive log mode", archive, openText + ", ARCHIVELOG", archiveReasons);
        if (!firstError.empty()) std::cout << "first error: " << firstError << "\n";
    }
    return status == 0 && archive == 0 ? oracli::kExitOk : oracli::kExitNo;
}

const oracli::Registrar kRegistered({"probe",
                                     "build an application's agent context and probe its database",
                                     kUsage, Run});

}  // namespace

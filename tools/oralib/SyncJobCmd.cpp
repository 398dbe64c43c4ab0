// oralib syncjob get|save: the last synchronised restore job id.
#include <climits>
#include <iostream>
#include <string>

#include "Command.h"
#include "oralib/Registry.h"

namespace {

const char kUsage[] =
    "Usage: oralib syncjob get  --app-type N\n"
    "       oralib syncjob save --app-type N JOBID\n"
    "\n"
    "Reads or stores \"nSyncRstJobID\" in the agent's section for application type N (see\n"
    "'oralib section'). get exits 1 when no job id is stored; save exits 3 when the\n"
    "registry refuses it.\n";

int Run(oracli::Invocation& inv) {
    oracli::ArgParser parser;
    std::string error;
    if (!parser.Parse(inv.args, {"--app-type"}, {}, &error)) return oracli::UsageError(inv, error);
    const auto& pos = parser.Positional();
    if (pos.empty()) return oracli::UsageError(inv, "missing action (get or save)");
    long long type = 0;
    if (!parser.Has("--app-type")) return oracli::UsageError(inv, "--app-type is required");
    if (!oracli::ParseInt64(parser.Value("--app-type"), &type) || type < INT_MIN ||
        type > INT_MAX) {
        return oracli::UsageError(inv, "--app-type needs a whole number");
    }
    const std::string section = GetSectionName(static_cast<int>(type));
    if (pos[0] == "get") {
        if (pos.size() != 1) return oracli::UsageError(inv, "get takes no further argument");
        long long jobId = 0;
        const bool found = GetSyncJobIDFromReg(jobId, static_cast<int>(type));
        if (inv.json) {
            oracli::JsonObject out;
            out.Add("section", section).Add("found", found);
            found ? out.Add("jobId", jobId) : out.AddNull("jobId");
            std::cout << out.Str() << "\n";
            return found ? oracli::kExitOk : oracli::kExitNo;
        }
        if (!found) return oracli::Failure(inv, "no job id stored in section '" + section + "'");
        std::cout << jobId << "\n";
        return oracli::kExitOk;
    }
    if (pos[0] == "save") {
        long long jobId = 0;
        if (pos.size() != 2 || !oracli::ParseInt64(pos[1], &jobId)) {
            return oracli::UsageError(inv, "save takes one JOBID, a whole number");
        }
        const bool ok = SaveSyncJobIDToReg(jobId, static_cast<int>(type));
        if (inv.json) {
            std::cout << oracli::JsonObject()
                             .Add("section", section)
                             .Add("jobId", jobId)
                             .Add("ok", ok)
                             .Str()
                      << "\n";
            return ok ? oracli::kExitOk : oracli::kExitFailed;
        }
        if (!ok)
            return oracli::Failed(inv, "could not store the job id in section '" + section + "'");
        std::cout << "saved " << jobId << " in " << section << "\n";
        return oracli::kExitOk;
    }
    return oracli::UsageError(inv, "unknown action '" + pos[0] + "'");
}

const oracli::Registrar kRegistered({"syncjob",
                                     "read or store the last synchronised restore job id", kUsage,
                                     Run});

}  // namespace

// oralib sweep-check: whether a media agent's mount paths still hold disk log backups of an
// application, and which stale mount paths the check unmapped on the way.
#include <iostream>
#include <string>

#include "Command.h"
#include "Setup.h"
#include "platform/Database.h"
#include "oralib/OscSweepCheck.h"
#include "platform/Entities.h"

namespace {

const char kUsage[] =
    "Usage: oralib sweep-check --ma-client ID --app ID\n"
    "\n"
    "Looks for disk log backups of application (subclient) --app under the log-backup folders\n"
    "(<mount path>/ZU_APP_DUMPS/<backup set GUID>) of the mount paths that media agent\n"
    "--ma-client holds for it. Prints each folder that holds log backups. Mount paths whose\n"
    "folder holds none and whose mapping is inactive (state neither 0 nor -1) are unmapped from\n"
    "the application and their folders deleted; each is printed with the folder's fate.\n"
    "\n"
    "The registry, the management database, the application and the media agent client are\n"
    "checked first; the first one missing is named (exit 3).\n"
    "\n"
    "Exit code 0 when log backups were found (a sweep job is due), 1 when none were, 3 when\n"
    "the check could not run.\n";

bool ParseId(const oracli::ArgParser& parser, const std::string& option, unsigned long* id) {
    long long value = 0;
    if (!oracli::ParseInt64(parser.Value(option), &value) || value < 0) return false;
    *id = static_cast<unsigned long>(value);
    return true;
}

int Run(oracli::Invocation& inv) {
    oracli::ArgParser parser;
    std::string error;
    if (!parser.Parse(inv.args, {"--ma-client", "--app"}, {}, &error)) {
        return oracli::UsageError(inv, error);
    }
    if (!parser.Positional().empty()) {
        return oracli::UsageError(inv, "unexpected argument '" + parser.Positional()[0] + "'");
    }
    unsigned long maClient = 0;
    unsigned long appId = 0;
    for (const char* option : {"--ma-client", "--app"}) {
        if (!parser.Has(option)) return oracli::UsageError(inv, std::string(option) + " is required");
    }
    if (!ParseId(parser, "--ma-client", &maClient)) {
        return oracli::UsageError(inv, "--ma-client needs a non-negative whole number");
    }
    if (!ParseId(parser, "--app", &appId)) {
        return oracli::UsageError(inv, "--app needs a non-negative whole number");
    }

    const std::string setup = oracli::CheckSetup(
        inv, oracli::kNeedRegistry | oracli::kNeedDatabase | oracli::kNeedApplication, appId);
    if (!setup.empty()) return oracli::Failed(inv, setup);
    {
        ZuDatabase db;
        std::string why;
        ZUClient client(maClient);
        if (db.openDefault(&why) != ZUDB_OK) return oracli::Failed(inv, why);
        const int found = client.lookup(&db);
        if (found == ZUDB_NOT_FOUND) {
            return oracli::Failed(inv, "media agent client " + std::to_string(maClient) + " not found");
        }
        if (found != ZUDB_OK) {
            return oracli::Failed(inv, "cannot read media agent client " + std::to_string(maClient) + ": " +
                                           client.getLastError());
        }
    }

    ApplicationId app(appId);
    OscSweepCheck check(maClient, &app);
    const bool found = check.fetchSweepSourceLocations();

    if (inv.json) {
        std::string folders = "[";
        for (const std::string& folder : check.getLogbackupDataPaths()) {
            if (folders.size() > 1) folders += ",";
            folders += oracli::JsonString(folder);
        }
        folders += "]";
        std::string unmapped = "[";
        for (const OscUnmappedMountPath& mp : check.getUnmappedMountPaths()) {
            if (unmapped.size() > 1) unmapped += ",";
            oracli::JsonObject entry;
            entry.Add("mountPathId", mp.mountPathId).Add("folder", mp.folder).Add("removed", mp.removed);
            if (!mp.removed) entry.Add("error", mp.removeError);
            unmapped += entry.Str();
        }
        unmapped += "]";
        std::cout << oracli::JsonObject()
                         .Add("maClientId", static_cast<long long>(maClient))
                         .Add("appId", static_cast<long long>(appId))
                         .Add("logBackupsFound", found)
                         .AddRaw("folders", folders)
                         .AddRaw("unmapped", unmapped)
                         .Str()
                  << "\n";
    } else {
        for (const std::string& folder : check.getLogbackupDataPaths()) {
            std::cout << "log backups: " << folder << "\n";
        }
        for (const OscUnmappedMountPath& mp : check.getUnmappedMountPaths()) {
            std::cout << "unmapped mount path " << mp.mountPathId << ": " << mp.folder;
            if (mp.removed) {
                std::cout << " (folder deleted)\n";
            } else {
                std::cout << " (folder not deleted: " << mp.removeError << ")\n";
            }
        }
        std::cout << (found ? "sweep job due: log backups found\n"
                            : "no sweep job: no log backups found\n");
    }
    return found ? oracli::kExitOk : oracli::kExitNo;
}

const oracli::Registrar kRegistered({"sweep-check",
                                     "find a media agent's disk log backups of an application",
                                     kUsage, Run});

}  // namespace

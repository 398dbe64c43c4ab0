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
    "Usage: oralib sweep-check --ma-client ID --app ID [--apply]\n"
    "\n"
    "Looks for disk log backups of application (subclient) --app under the log-backup folders\n"
    "(<mount path>/ZU_APP_DUMPS/<backup set GUID>) of the mount paths that media agent\n"
    "--ma-client holds for it, and prints each folder that holds log backups.\n"
    "\n"
    "By default it only looks: it prints each inactive mount path (state neither 0 nor -1)\n"
    "whose folder holds no log backups, which the agent's check would unmap from the\n"
    "application, and what it would remove from that folder. Nothing is changed.\n"
    "  --apply   act as the agent's check does: unmap those mount paths and remove what was\n"
    "            judged removable; each is printed with the folder's fate\n"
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
    if (!parser.Parse(inv.args, {"--ma-client", "--app"}, {"--apply"}, &error)) {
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

    const bool apply = parser.Has("--apply");
    ApplicationId app(appId);
    OscSweepCheck check(maClient, &app);
    const bool found = apply ? check.fetchSweepSourceLocations() : check.judgeSweepSourceLocations();
    oracli::LogAnswer(inv, "application " + std::to_string(appId) + " on media agent " +
                               std::to_string(maClient) + (apply ? " (applied)" : " (looked only)") +
                               ": " + (found ? "log backups found" : "no log backups found"));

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
        std::string plan = "[";
        for (const OscSweepPlanEntry& entry : check.getPlan()) {
            if (plan.size() > 1) plan += ",";
            oracli::JsonObject item;
            item.Add("mountPathId", entry.mountPathId)
                .Add("folder", entry.folder)
                .Add("removeFolder", entry.removeFolder);
            if (entry.removeFolder) item.AddNull("keepReason");
            else item.Add("keepReason", entry.keepReason);
            item.AddRaw("removals", oracli::JsonArray(entry.removals));
            plan += item.Str();
        }
        plan += "]";
        std::cout << oracli::JsonObject()
                         .Add("maClientId", static_cast<long long>(maClient))
                         .Add("appId", static_cast<long long>(appId))
                         .Add("applied", apply)
                         .Add("logBackupsFound", found)
                         .AddRaw("folders", folders)
                         .AddRaw("plan", plan)
                         .AddRaw("unmapped", unmapped)
                         .Str()
                  << "\n";
    } else {
        for (const std::string& folder : check.getLogbackupDataPaths()) {
            std::cout << "log backups: " << folder << "\n";
        }
        if (!apply) {
            for (const OscSweepPlanEntry& entry : check.getPlan()) {
                std::cout << "would unmap mount path " << entry.mountPathId << ": " << entry.folder;
                if (!entry.removeFolder) {
                    std::cout << " (folder kept: " << entry.keepReason << ")\n";
                    continue;
                }
                std::cout << " (would remove " << entry.removals.size()
                          << (entry.removals.size() == 1 ? " entry" : " entries") << " and the folder)\n";
                for (const std::string& removal : entry.removals) std::cout << "  would remove " << removal << "\n";
            }
            if (!check.getPlan().empty()) std::cout << "nothing changed; run with --apply to unmap and remove\n";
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

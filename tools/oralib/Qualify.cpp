// oralib qualify: whether an automatic archive-log backup of a subclient must start now, with
// the measurements the decision rests on.
#include <iostream>
#include <sstream>
#include <string>

#include "Command.h"
#include "oralib/Qualification.h"
#include "platform/Entities.h"

namespace {

const char kUsage[] =
    "Usage: oralib qualify --app ID --log-threshold N --disk-threshold PERCENT\n"
    "\n"
    "Decides whether an archive-log backup of application (subclient) --app must start now.\n"
    "Checks that its database is open in ARCHIVELOG mode, finds the archive destination and\n"
    "counts the archived logs never backed up, then applies the thresholds:\n"
    "  --log-threshold N          start when at least N logs wait (0: no log test)\n"
    "  --disk-threshold PERCENT   start when the destination's file system, recovery area or\n"
    "                             ASM disk group is at least PERCENT full (0: no space test)\n"
    "Prints the decision and the measurements that led to it:\n"
    "  -1  no decision: the instance could not be read, or the database is not open in\n"
    "      ARCHIVELOG mode\n"
    "   0  no backup needed\n"
    "   1  the log threshold is reached\n"
    "   2  the space threshold is reached\n"
    "\n"
    "Exit code 0 when a backup is due (decision 1 or 2), 1 when none is needed (0), 3 when no\n"
    "decision could be made (-1), 2 on a usage error.\n";

bool ParseUnsigned(const oracli::ArgParser& parser, const std::string& option,
                   unsigned long* value) {
    long long parsed = 0;
    if (!oracli::ParseInt64(parser.Value(option), &parsed) || parsed < 0) return false;
    *value = static_cast<unsigned long>(parsed);
    return true;
}

const char* DecisionText(const OraQualificationReport& r) {
    switch (r.decision) {
        case 0:
            return "no backup needed";
        case 1:
            return "log threshold reached";
        case 2:
            return "space threshold reached";
        default:
            if (!r.contextBuilt) return "the instance's connection details could not be read";
            return "the database is not open in ARCHIVELOG mode";
    }
}

const char* DestinationKind(const OraQualificationReport& r) {
    if (r.isFRA) return "recovery area";
    if (r.destination.find('+') != std::string::npos) return "ASM disk group";
    return "file system";
}

std::string SpaceText(const OraQualificationReport& r) {
    std::ostringstream out;
    if (r.spaceTest == OraQualificationReport::kSpaceAreaOrDiskGroup) {
        out << (r.isFRA ? "recovery area " : "disk group ") << r.spaceTarget << ": ";
        if (r.percentStatus != 0) {
            out << "free share could not be measured";
        } else {
            out << r.percentFree << "% free";
        }
    } else if (r.spaceTest == OraQualificationReport::kSpaceFileSystem) {
        out << "folder [" << r.spaceTarget << "]: ";
        if (r.totalBytes == 0) {
            out << "size unknown";
        } else {
            out << r.freeBytes << " of " << r.totalBytes << " bytes free";
        }
        out << ", threshold " << (r.spaceReached ? "reached" : "not reached");
    } else {
        out << "not measured";
    }
    return out.str();
}

std::string Threshold(unsigned long value, const char* unit) {
    return value == 0 ? std::string("0 (test off)") : std::to_string(value) + unit;
}

int Run(oracli::Invocation& inv) {
    oracli::ArgParser parser;
    std::string error;
    if (!parser.Parse(inv.args, {"--app", "--log-threshold", "--disk-threshold"}, {}, &error)) {
        return oracli::UsageError(inv, error);
    }
    if (!parser.Positional().empty()) {
        return oracli::UsageError(inv, "unexpected argument '" + parser.Positional()[0] + "'");
    }
    for (const char* option : {"--app", "--log-threshold", "--disk-threshold"}) {
        if (!parser.Has(option)) {
            return oracli::UsageError(inv, std::string(option) + " is required");
        }
    }
    unsigned long appId = 0;
    unsigned long logThreshold = 0;
    unsigned long diskThreshold = 0;
    if (!ParseUnsigned(parser, "--app", &appId) || appId == 0) {
        return oracli::UsageError(inv, "--app needs a positive whole number");
    }
    if (!ParseUnsigned(parser, "--log-threshold", &logThreshold)) {
        return oracli::UsageError(inv, "--log-threshold needs a non-negative whole number");
    }
    if (!ParseUnsigned(parser, "--disk-threshold", &diskThreshold)) {
        return oracli::UsageError(inv, "--disk-threshold needs a non-negative whole number");
    }

    ApplicationId app(appId);
    OraQualificationReport r;
    const int decision = CheckIfSubclientQualifyForBackupWithReport(&app, logThreshold,
                                                                    diskThreshold, r);

    if (inv.json) {
        oracli::JsonObject out;
        out.Add("appId", static_cast<long long>(appId))
            .Add("appType", static_cast<long long>(r.appType))
            .Add("decision", decision)
            .Add("reason", DecisionText(r))
            .Add("logThreshold", static_cast<long long>(logThreshold))
            .Add("diskThreshold", static_cast<long long>(diskThreshold))
            .Add("contextBuilt", r.contextBuilt);
        if (r.contextBuilt) out.Add("databaseOpenArchivelog", r.dbStatus == 0);
        if (r.measured) {
            out.Add("destinationRead", !r.destination.empty())
                .Add("destination", r.destination)
                .Add("destinationKind", DestinationKind(r))
                .Add("logCountStatus", r.countedOnDisk ? r.diskCountStatus : r.logsStatus)
                .Add("logCount", r.logCount)
                .Add("logCountSource", r.countedOnDisk ? "disk" : "database");
        }
        if (r.spaceTest == OraQualificationReport::kSpaceAreaOrDiskGroup) {
            out.Add("spaceTest", r.isFRA ? "recovery area" : "disk group")
                .Add("spaceTarget", r.spaceTarget)
                .Add("spaceMeasured", r.percentStatus == 0);
            if (r.percentStatus == 0) out.Add("percentFree", static_cast<long long>(r.percentFree));
        } else if (r.spaceTest == OraQualificationReport::kSpaceFileSystem) {
            out.Add("spaceTest", "file system")
                .Add("spaceTarget", r.spaceTarget)
                .Add("spaceReached", r.spaceReached)
                .Add("freeBytes", static_cast<long long>(r.freeBytes))
                .Add("totalBytes", static_cast<long long>(r.totalBytes));
        }
        std::cout << out.Str() << "\n";
    } else {
        std::cout << "decision: " << decision << " (" << DecisionText(r) << ")\n";
        std::cout << "application: " << appId << " (type " << r.appType << ")\n";
        if (r.contextBuilt) {
            std::cout << "database: "
                      << (r.dbStatus == 0 ? "open in ARCHIVELOG mode"
                                          : "not open in ARCHIVELOG mode")
                      << "\n";
        }
        if (r.measured) {
            if (r.destination.empty()) {
                std::cout << "archive destination: could not be read\n";
            } else {
                std::cout << "archive destination: " << r.destination << " (" << DestinationKind(r)
                          << ")\n";
            }
            const int status = r.countedOnDisk ? r.diskCountStatus : r.logsStatus;
            std::cout << "logs waiting for backup: " << r.logCount
                      << (r.countedOnDisk ? " (counted in the destination folder)"
                                          : " (from the database)")
                      << (status == 0 ? "" : ", count failed") << "\n";
            std::cout << "log threshold: " << Threshold(logThreshold, "") << "\n";
            std::cout << "disk threshold: " << Threshold(diskThreshold, "%") << "\n";
            std::cout << "space: " << SpaceText(r) << "\n";
        }
    }
    if (decision == 1 || decision == 2) return oracli::kExitOk;
    if (decision == 0) return oracli::kExitNo;
    return oracli::kExitFailed;
}

const oracli::Registrar kRegistered({"qualify",
                                     "decide whether a subclient's log backup must start now",
                                     kUsage, Run});

}  // namespace

// oralib qualify: whether an automatic archive-log backup of a subclient must start now, with
// the rule that decided and the measurements it compared.
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "Setup.h"
#include "oralib/OraErrors.h"
#include "oralib/Qualification.h"
#include "platform/Entities.h"
#include "platform/Log.h"

namespace {

const char kUsage[] =
    "Usage: oralib qualify --app ID --log-threshold N --disk-threshold PERCENT\n"
    "                      [--timeout SECONDS] [-v]\n"
    "\n"
    "Decides whether an archive-log backup of application (subclient) --app must start now,\n"
    "exactly as the agent does. Checks that its database is open in ARCHIVELOG mode, finds\n"
    "the archive destination and counts the archived logs never backed up, then applies the\n"
    "thresholds:\n"
    "  --log-threshold N          start when at least N logs wait (0: no log test)\n"
    "  --disk-threshold PERCENT   start when the destination's file system, recovery area or\n"
    "                             ASM disk group is at least PERCENT full (0: no space test)\n"
    "  --timeout SECONDS          stop the Oracle tool and give up after that long (exit 3)\n"
    "  -v, --verbose              also print what the Oracle tools answered, and log\n"
    "                             everything the library writes\n"
    "Prints the decision, the rule that decided with the numbers it compared (\"4 logs\n"
    "waiting >= 3 -> backup\", \"69 % used < 90 % threshold\") and, when there is no decision,\n"
    "its cause (the first error and one Oracle error line per failed check):\n"
    "  -1  no decision: the instance could not be read, or the database check failed\n"
    "   0  no backup needed\n"
    "   1  the log threshold is reached\n"
    "   2  the space threshold is reached\n"
    "\n"
    "Like the agent, for an Oracle RAC application (type 80) it writes the RAC status file\n"
    "the agent reads (<job results>/OSCLogBackupScripts/<id>/dbstatus.txt: OPEN or\n"
    "SHUTDOWN). 'oralib doctor' shows the same decision without writing anything.\n"
    "\n"
    "Exit code 0 when a backup is due (decision 1 or 2), 1 when none is needed (0), 3 when no\n"
    "decision could be made (-1) or the time ran out, 2 on a usage error.\n";

bool ParseUnsigned(const oracli::ArgParser& parser, const std::string& option,
                   unsigned long* value) {
    long long parsed = 0;
    if (!oracli::ParseInt64(parser.Value(option), &parsed) || parsed < 0) return false;
    *value = static_cast<unsigned long>(parsed);
    return true;
}

// What the library said while it decided: the error records, their Oracle error lines (the
// first of each record, so one per failed check) and, for -v, everything.
struct Said {
    std::vector<std::string> errors;
    std::string runner;  // the child runner's first complaint (a tool not found, not started)
    std::vector<std::string> oraLines;
    std::vector<std::string> transcript;
};

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The context's own lines: warnings while it was built, not causes once it was.
bool FromContextBuilding(const ZuLogRecord& r) {
    // Diagnostic lines carry the operation's name, structured ones its whole signature.
    for (const char* name : {"GetAgentContextInit", "getCurrentClientId", "DecryptThePassword"}) {
        if (r.tag == name || r.tag == std::string("::") + name ||
            r.tag.find(std::string(" ") + name + "(") != std::string::npos) {
            return true;
        }
    }
    return false;
}

Said Collect(const oracli::ToolLogCapture& capture, bool contextBuilt) {
    Said said;
    std::set<std::string> seen;
    for (const ZuLogRecord& r : capture.Records()) {
        said.transcript.push_back(r.text);
        if (said.runner.empty() && r.tag.compare(0, 15, "OraChildProcess") == 0 &&
            (r.text.find(" not found") != std::string::npos || r.isError)) {
            said.runner = FirstLine(r.text);
        }
        if (r.isError && !(contextBuilt && FromContextBuilding(r))) said.errors.push_back(r.text);
        // Tool output is logged as detail as well as in error lines: an Oracle error line in
        // any of them is worth showing.
        if (r.text.find("ORA-") == std::string::npos) continue;
        std::vector<std::string> lines;
        GetORAPrefixErrors(r.text, lines, false, nullptr);
        if (lines.empty()) continue;
        std::string line = lines.front();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            line = line.substr(1, line.size() - 2);
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        const std::string::size_type at = line.find("ORA-");
        if (at != std::string::npos) line.erase(0, at);
        if (seen.insert(line).second) said.oraLines.push_back(line);
    }
    return said;
}


struct Explained {
    std::string reason;  // the decision in words
    std::string rule;    // the comparison that decided
    std::string cause;   // why there is no decision ("" when there is one)
    std::string space;   // used % against the threshold, or why it was not measured
    std::vector<std::string> failedSteps;  // "<step>: <Oracle error lines or the cause>"
};

const char* DestinationKind(const OraQualificationReport& r) {
    if (r.isFRA) return "recovery area";
    if (r.destination.find('+') != std::string::npos) return "ASM disk group";
    return "file system";
}

Explained Explain(const OraQualificationReport& r, int decision, unsigned long diskThreshold,
                  const Said& said) {
    Explained e;
    for (const auto& step : r.failedSteps) e.failedSteps.push_back(step.step + ": " + step.errors);

    // The space measurement, for every branch: the reading against the threshold, or why
    // there is none.
    if (r.spaceMeasured) {
        const bool reached = r.spaceTest == OraQualificationReport::kSpaceFileSystem
                                 ? r.spaceReached
                                 : r.percentFree <= 100UL - diskThreshold;
        e.space = std::to_string(r.usedPercent) + " % used " + (reached ? ">= " : "< ") +
                  std::to_string(diskThreshold) + " % threshold";
    } else if (!r.spaceNotMeasured.empty()) {
        e.space = "not measured (" + r.spaceNotMeasured + ")";
    } else if (!r.contextBuilt) {
        e.space = "not measured (the instance's connection details could not be read)";
    } else if (r.dbStatus != 0) {
        e.space = "not measured (the database check failed)";
    } else if (!r.destinationState.empty()) {
        e.space = "not measured (the archive destination is " + r.destinationState + ")";
    } else if (!r.measured || (r.destination.empty() && !r.failedSteps.empty())) {
        e.space = "not measured (the archive destination could not be read)";
    } else if (decision == 1) {
        e.space = "not measured (the log count decided)";
    } else if (diskThreshold == 0) {
        e.space = "not measured (disk threshold 0: the space test is off)";
    } else {
        e.space = "not measured";
    }

    switch (decision) {
        case 0:
            e.reason = "no backup needed";
            break;
        case 1:
            e.reason = "log threshold reached";
            break;
        case 2:
            e.reason = "space threshold reached";
            break;
        default:
            if (!r.contextBuilt) {
                e.reason = "no decision: the instance's connection details could not be read";
            } else if (r.dbStatus != 0) {
                e.reason = "no decision: the database check failed";
            } else {
                e.reason = "no decision: could not be measured";
            }
            // The context's first error is what the agent records; the failed step says it
            // in the step's own words when there is none.
            if (!r.firstError.empty()) {
                e.cause = r.firstError;
            } else if (!r.failedSteps.empty()) {
                e.cause = r.failedSteps.front().errors;
            } else if (!said.oraLines.empty()) {
                e.cause = said.oraLines.front();
            } else if (!said.errors.empty()) {
                e.cause = FirstLine(said.errors.front());
            } else {
                e.cause = r.contextBuilt ? "the database check failed" : "the agent context could not be built";
            }
            // The tool that never ran says so only in the runner's lines.
            if (!said.runner.empty() && said.oraLines.empty() && r.contextBuilt) {
                e.cause += " (" + said.runner + ")";
            }
            break;
    }
    e.rule = r.rule;
    if (e.rule.empty()) {
        e.rule = r.contextBuilt ? "no rule was reached (" + e.cause + ") -> no decision"
                                : "agent context could not be built (" + e.cause + ") -> no decision";
    }
    return e;
}

int Run(oracli::Invocation& inv) {
    oracli::ArgParser parser;
    if (!oracli::ParseOptionsOnly(inv, &parser,
                                  {"--app", "--log-threshold", "--disk-threshold", "--timeout"},
                                  {"-v", "--verbose"})) {
        return oracli::kExitUsage;
    }
    for (const char* option : {"--app", "--log-threshold", "--disk-threshold"}) {
        if (!parser.Has(option)) {
            return oracli::UsageError(inv, std::string(option) + " is required");
        }
    }
    unsigned long appId = 0;
    unsigned long logThreshold = 0;
    unsigned long diskThreshold = 0;
    if (!oracli::ParseAppOption(inv, parser, &appId)) return oracli::kExitUsage;
    if (!ParseUnsigned(parser, "--log-threshold", &logThreshold)) {
        return oracli::UsageError(inv, "--log-threshold needs a non-negative whole number");
    }
    if (!ParseUnsigned(parser, "--disk-threshold", &diskThreshold)) {
        return oracli::UsageError(inv, "--disk-threshold needs a non-negative whole number");
    }
    std::string error;
    int timeout = 0;
    if (parser.Has("--timeout") && !oracli::ParseTimeout(parser.Value("--timeout"), &timeout, &error)) {
        return oracli::UsageError(inv, error);
    }
    const bool verbose = parser.Has("-v") || parser.Has("--verbose");
    if (verbose) oracli::UseVerboseLogLevels();
    const std::string setup = oracli::CheckSetup(
        inv, oracli::kNeedRegistry | oracli::kNeedDatabase | oracli::kNeedApplication | oracli::kNeedKey,
        appId);
    if (!setup.empty()) return oracli::Failed(inv, setup);

    ApplicationId app(appId);
    OraQualificationReport r;
    int decision = -1;
    Said said;
    bool expired = false;
    std::string expiredText;
    {
        oracli::ToolLogCapture capture;
        oracli::Deadline deadline(inv, timeout);
        decision = CheckIfSubclientQualifyForBackupWithReport(&app, logThreshold, diskThreshold, r);
        said = Collect(capture, r.contextBuilt);
        expired = deadline.Expired();
        expiredText = deadline.Message();
    }
    if (expired) {
        oracli::LogAnswer(inv, "application " + std::to_string(appId) + ": " + expiredText);
        return oracli::Failed(inv, expiredText);
    }
    const Explained e = Explain(r, decision, diskThreshold, said);
    const bool rac = r.appType == ZU_APPTYPE_ORACLE_RAC;
    const std::string racFile = rac && r.contextBuilt ? OraLibRacStatusFilePath(appId) : std::string();
    oracli::LogAnswer(inv, "application " + std::to_string(appId) + ": decision " +
                               std::to_string(decision) + ": " + e.rule);

    if (inv.json) {
        oracli::JsonObject out;
        auto nullable = [&](const char* key, bool present, const std::string& value) {
            present ? out.Add(key, value) : out.AddNull(key);
        };
        auto nullableInt = [&](const char* key, bool present, long long value) {
            present ? out.Add(key, value) : out.AddNull(key);
        };
        out.Add("command", "qualify")
            .Add("appId", static_cast<long long>(appId))
            .Add("appType", static_cast<long long>(r.appType))
            .Add("decision", decision)
            .Add("reason", e.reason)
            .Add("rule", e.rule);
        nullable("cause", !e.cause.empty(), e.cause);
        out.AddRaw("failedSteps", oracli::JsonArray(e.failedSteps))
            .AddRaw("oraErrors", oracli::JsonArray(said.oraLines))
            .Add("logThreshold", static_cast<long long>(logThreshold))
            .Add("diskThreshold", static_cast<long long>(diskThreshold))
            .Add("contextBuilt", r.contextBuilt);
        if (r.contextBuilt) out.Add("databaseOpenArchivelog", r.dbStatus == 0);
        else out.AddNull("databaseOpenArchivelog");
        nullable("destination", r.measured && !r.destination.empty(), r.destination);
        nullable("destinationState", !r.destinationState.empty(), r.destinationState);
        nullable("destinationKind", r.measured && !r.destination.empty(), DestinationKind(r));
        nullableInt("logCount", r.measured && r.countSucceeded, r.logCount);
        nullable("logCountSource", r.measured, r.countedOnDisk ? "disk" : "database");
        const char* test = r.spaceTest == OraQualificationReport::kSpaceAreaOrDiskGroup
                               ? (r.isFRA ? "recovery area" : "disk group")
                               : r.spaceTest == OraQualificationReport::kSpaceFileSystem ? "file system" : "";
        nullable("spaceTest", *test != '\0', test);
        nullable("spaceTarget", *test != '\0', r.spaceTarget);
        nullableInt("usedPercent", r.spaceMeasured, static_cast<long long>(r.usedPercent));
        out.Add("space", e.space);
        nullableInt("freeBytes", r.spaceTest == OraQualificationReport::kSpaceFileSystem &&
                                     r.totalBytes > 0,
                    static_cast<long long>(r.freeBytes));
        nullableInt("totalBytes", r.spaceTest == OraQualificationReport::kSpaceFileSystem &&
                                      r.totalBytes > 0,
                    static_cast<long long>(r.totalBytes));
        nullable("racStatusFile", !racFile.empty(), racFile);
        if (verbose) out.AddRaw("transcript", oracli::JsonArray(said.transcript));
        else out.AddNull("transcript");
        std::cout << out.Str() << "\n";
    } else {
        std::cout << "decision: " << decision << " (" << e.reason << ")\n";
        std::cout << "rule: " << e.rule << "\n";
        if (!e.cause.empty()) std::cout << "cause: " << e.cause << "\n";
        for (const std::string& step : e.failedSteps) std::cout << "failed: " << step << "\n";
        std::cout << "application: " << appId << " (type " << r.appType << ")\n";
        if (r.contextBuilt) {
            std::cout << "database: "
                      << (r.dbStatus == 0 ? "open in ARCHIVELOG mode" : "check failed") << "\n";
        }
        if (r.measured) {
            if (r.destination.empty()) {
                std::cout << "archive destination: could not be read\n";
            } else {
                std::cout << "archive destination: " << r.destination << " (" << DestinationKind(r)
                          << (r.destinationState.empty() ? std::string() : ", " + r.destinationState)
                          << ")\n";
            }
            std::cout << "logs waiting for backup: ";
            if (r.countSucceeded) {
                std::cout << r.logCount
                          << (r.countedOnDisk ? " (counted in the destination folder)" : " (from the database)");
            } else {
                std::cout << "count failed";
            }
            std::cout << "\n";
        }
        std::cout << "log threshold: "
                  << (logThreshold == 0 ? std::string("0 (test off)") : std::to_string(logThreshold)) << "\n";
        std::cout << "disk threshold: "
                  << (diskThreshold == 0 ? std::string("0 (test off)") : std::to_string(diskThreshold) + " %")
                  << "\n";
        std::cout << "space: " << e.space << "\n";
        if (rac) {
            std::cout << "RAC status file: "
                      << (racFile.empty() ? std::string("not written (no job results folder)")
                                          : racFile + " written (" + (r.dbStatus == 0 ? "OPEN" : "SHUTDOWN") + ")")
                      << "\n";
        }
        if (verbose) {
            std::cout << "transcript:\n";
            for (const std::string& text : said.transcript) {
                std::istringstream lines(text);
                std::string line;
                while (std::getline(lines, line)) std::cout << "  " << line << "\n";
            }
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

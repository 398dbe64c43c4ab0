// oralib rman-classify: the known issue that failed an RMAN job, from its log.
#include <iostream>
#include <sstream>
#include <list>
#include <string>
#include <vector>

#include "Command.h"
#include "oralib/RMANLogParser.h"

namespace {

const char kUsage[] =
    "Usage: oralib rman-classify [--ignore TEXT]... [--ignore-file FILE]... FILE...\n"
    "\n"
    "Reads each RMAN log FILE (standard input for \"-\"), cuts it into runs and classifies\n"
    "the error stack of the last run. Prints per file the known issue with a line on what it\n"
    "means, the error stack, the SBT error lines and, after a media manager error (ORA-19511),\n"
    "the media manager's own lines (such as KBHS-...). A log needs RMAN's banner (\"Recovery\n"
    "Manager: Release\"): pass the whole session log, not only its error stack.\n"
    "  --ignore TEXT       drop every error line that contains TEXT (repeatable)\n"
    "  --ignore-file FILE  the same for each non-empty line of FILE (repeatable; \"-\" reads\n"
    "                      standard input)\n"
    "Exit status: 0 when no file shows an error, 1 when an error was found in some file,\n"
    "2 on a usage error, 3 when a file is not an RMAN log or cannot be read.\n";

// The repeatable options, taken out before the common parser sees the rest.
bool TakeIgnorables(const std::vector<std::string>& args, std::list<std::string>& fragments,
                    std::vector<std::string>& rest, std::string& error) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded) {
            rest.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            rest.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        const std::size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        if (name != "--ignore" && name != "--ignore-file") {
            rest.push_back(arg);
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (name == "--ignore") {
            if (value.empty()) {
                error = "--ignore needs a non-empty TEXT (an empty one would drop every line)";
                return false;
            }
            fragments.push_back(value);
            continue;
        }
        std::string content;
        if (!oracli::ReadInput(value, &content, &error)) {
            error = "ignore file: " + error;
            return false;
        }
        std::istringstream in(content);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) fragments.push_back(line);
        }
    }
    return true;
}

const char kBanner[] = "Recovery Manager: Release";

// One line on what a classification means for the administrator.
const char* Meaning(OraErrorCases_t issue) {
    switch (issue) {
        case RMAN_NO_ERROR:
            return "the last run ended without an error";
        case RMAN_UNCLASSIFIED_ERROR:
            return "RMAN or Oracle errors that no known issue names: read the error stack";
        case RMAN_MML_LOAD_FAILED:
            return "Oracle could not load the media management library (check SBT_LIBRARY)";
        case RMAN_AGENT_SBT_LOAD_FAILED:
            return "the agent's own SBT library could not be loaded";
        case RMAN_INSUFFICIENT_ACCESS:
            return "the SBT library reported an access problem, or the client could not be reached";
        case RMAN_ARCHIVED_LOG_MISSING:
            return "an archived log RMAN expected is missing (crosscheck the archived logs)";
        case RMAN_SBT_ERRORS:
            return "the media manager reported errors: see its own lines";
    }
    return "unknown classification";
}

// The media manager's own lines: what follows an ORA-19511 line up to the next blank line,
// RMAN prompt or error line (RMAN prints them indented, e.g. "   KBHS-01002: ...").
std::vector<std::string> MediaManagerLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find("ORA-19511") != std::string::npos) {
            inside = true;
            continue;
        }
        if (!inside) continue;
        std::string trimmed = line;
        trimmed.erase(0, trimmed.find_first_not_of(" \t"));
        if (trimmed.empty() || trimmed.compare(0, 4, "ORA-") == 0 ||
            trimmed.compare(0, 5, "RMAN-") == 0 || trimmed.compare(0, 5, "RMAN>") == 0) {
            inside = false;
            continue;
        }
        if (out.empty() || out.back() != trimmed) out.push_back(trimmed);
    }
    return out;
}

std::string JsonArray(const std::vector<std::string>& lines) {
    return oracli::JsonArray(lines);
}

std::string JsonArray(const std::list<std::string>& lines) {
    std::string out = "[";
    for (const std::string& line : lines) {
        if (out.size() > 1) out += ",";
        out += oracli::JsonString(line);
    }
    return out + "]";
}

int Run(oracli::Invocation& inv) {
    std::list<std::string> ignorable;
    std::vector<std::string> rest;
    std::string error;
    if (!TakeIgnorables(inv.args, ignorable, rest, error)) return oracli::UsageError(inv, error);
    oracli::ArgParser parser;
    if (!parser.Parse(rest, {}, {}, &error)) return oracli::UsageError(inv, error);
    if (parser.Positional().empty()) return oracli::UsageError(inv, "no RMAN log FILE given");

    int status = oracli::kExitOk;
    std::string jsonFiles;
    for (const std::string& file : parser.Positional()) {
        const std::string shown = file == "-" ? std::string("standard input") : "'" + file + "'";
        std::string text;
        std::string problem;
        if (!oracli::ReadInput(file, &text, &problem)) {
            // problem holds the OS's reason
        } else if (text.empty()) {
            problem = shown + " is empty";
        } else if (text.find(kBanner) == std::string::npos) {
            problem = shown + " is not an RMAN log: no 'Recovery Manager: Release' banner: pass the "
                      "whole session log";
        }
        if (!problem.empty()) {
            status = oracli::kExitFailed;
            oracli::JsonObject entry;
            entry.Add("file", file).Add("error", problem);
            if (!inv.json) std::cerr << "oralib rman-classify: " << problem << "\n";
            if (!jsonFiles.empty()) jsonFiles += ",";
            jsonFiles += entry.Str();
            continue;
        }
        RMANLogParser rman;
        rman.m_ignorableErrors = ignorable;
        const CQiError result = rman.ParseOutput(text);
        const std::vector<std::string> mediaManager = MediaManagerLines(text);
        text.clear();
        text.shrink_to_fit();
        const std::list<std::string> none;
        const std::list<std::string>& stack = rman.m_errorStacks.empty() ? none : rman.m_errorStacks.back();

        oracli::JsonObject entry;
        entry.Add("file", file);
        if (result.IsError()) {
            status = oracli::kExitFailed;
            if (inv.json) {
                entry.Add("error", result.GetMessage()).Add("code", static_cast<long long>(result.GetErrorCode()));
            } else {
                std::cerr << "oralib rman-classify: " << result.GetMessage() << "\n";
            }
        } else {
            const bool classified = !rman.m_knownIssues.empty();
            const bool failed = !classified || rman.m_knownIssues.back() != RMAN_NO_ERROR;
            if (failed && status == oracli::kExitOk) status = oracli::kExitNo;
            if (inv.json) {
                if (classified) {
                    entry.Add("knownIssue", OraErrorCaseName(rman.m_knownIssues.back()))
                        .Add("meaning", Meaning(rman.m_knownIssues.back()));
                } else {
                    entry.AddNull("knownIssue").Add("meaning", "an SBT library failure with an errno the rules do not name");
                }
                entry.Add("attempts", static_cast<long long>(rman.m_attempts.size()))
                    .AddRaw("errorStack", JsonArray(stack))
                    .AddRaw("sbtErrorLines", JsonArray(rman.m_sbtErrorLines))
                    .AddRaw("mediaManagerLines", JsonArray(failed ? mediaManager : std::vector<std::string>()));
            } else {
                std::cout << (file == "-" ? std::string("standard input") : file) << ": "
                          << (classified ? OraErrorCaseName(rman.m_knownIssues.back())
                                         : "no known issue: an SBT library failure with an errno the rules do not name")
                          << "\n";
                if (classified) std::cout << "  meaning: " << Meaning(rman.m_knownIssues.back()) << "\n";
                std::cout << "  attempts: " << rman.m_attempts.size() << "\n";
                if (!stack.empty()) {
                    std::cout << "  error stack:\n";
                    for (const std::string& line : stack) std::cout << "    " << line << "\n";
                }
                if (!rman.m_sbtErrorLines.empty()) {
                    std::cout << "  SBT error lines:\n";
                    for (const std::string& line : rman.m_sbtErrorLines) std::cout << "    " << line << "\n";
                }
                if (failed && !mediaManager.empty()) {
                    std::cout << "  media manager says:\n";
                    for (const std::string& line : mediaManager) std::cout << "    " << line << "\n";
                }
            }
        }
        if (!jsonFiles.empty()) jsonFiles += ",";
        jsonFiles += entry.Str();
    }
    if (inv.json) std::cout << oracli::JsonObject().AddRaw("files", "[" + jsonFiles + "]").Str() << "\n";
    return status;
}

const oracli::Registrar kRegistered({"rman-classify", "classify the failure of an RMAN job from its log",
                                     kUsage, Run});

}  // namespace

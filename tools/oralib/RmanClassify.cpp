// oralib rman-classify: the known issue that failed an RMAN job, from its log.
#include <fstream>
#include <iostream>
#include <list>
#include <string>
#include <vector>

#include "Command.h"
#include "oralib/RMANLogParser.h"

namespace {

const char kUsage[] =
    "Usage: oralib rman-classify [--ignore TEXT]... [--ignore-file FILE]... FILE...\n"
    "\n"
    "Reads each RMAN log FILE, cuts it into runs and classifies the error stack of the last\n"
    "run. Prints per file the known issue, the error stack and the SBT error lines.\n"
    "  --ignore TEXT       drop every error line that contains TEXT (repeatable)\n"
    "  --ignore-file FILE  the same for each non-empty line of FILE (repeatable)\n"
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
        std::ifstream in(value);
        if (!in) {
            error = "cannot read ignore file '" + value + "'";
            return false;
        }
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) fragments.push_back(line);
        }
    }
    return true;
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
        RMANLogParser rman;
        rman.m_ignorableErrors = ignorable;
        const CQiError result = rman.Parse(file);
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
                if (classified) entry.Add("knownIssue", OraErrorCaseName(rman.m_knownIssues.back()));
                else entry.AddNull("knownIssue");
                entry.Add("attempts", static_cast<long long>(rman.m_attempts.size()))
                    .AddRaw("errorStack", JsonArray(stack))
                    .AddRaw("sbtErrorLines", JsonArray(rman.m_sbtErrorLines));
            } else {
                std::cout << file << ": "
                          << (classified ? OraErrorCaseName(rman.m_knownIssues.back())
                                         : "no known issue: an SBT library failure with an errno the rules do not name")
                          << "\n";
                std::cout << "  attempts: " << rman.m_attempts.size() << "\n";
                if (!stack.empty()) {
                    std::cout << "  error stack:\n";
                    for (const std::string& line : stack) std::cout << "    " << line << "\n";
                }
                if (!rman.m_sbtErrorLines.empty()) {
                    std::cout << "  SBT error lines:\n";
                    for (const std::string& line : rman.m_sbtErrorLines) std::cout << "    " << line << "\n";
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

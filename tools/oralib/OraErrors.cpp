// oralib ora-errors: the Oracle error lines of a tool's output.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Command.h"
#include "oralib/OraErrors.h"

namespace {

const char kUsage[] =
    "Usage: oralib ora-errors [--list] [--exclude TEXT]... [FILE|-]\n"
    "\n"
    "Reads the output of an Oracle tool from FILE (standard input when FILE is \"-\" or\n"
    "absent) and prints its lines that contain \"ORA-\", each in square brackets, joined\n"
    "into one line; output without such a line is printed back unchanged.\n"
    "  --list          one bracketed line per error, nothing when there is none\n"
    "  --exclude TEXT  drop the errors that contain TEXT (repeatable)\n"
    "Exit status, like grep: 0 when an error line was found, 1 when none was, 2 on a usage\n"
    "error, 3 when the input cannot be read.\n";

int Run(oracli::Invocation& inv) {
    std::string error;
    std::vector<std::string> exclusions;
    std::vector<std::string> positional;
    bool list = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < inv.args.size(); ++i) {
        const std::string& arg = inv.args[i];
        long long number = 0;
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-' && arg[1] != '-' &&
            !oracli::ParseInt64(arg, &number)) {
            return oracli::UsageError(inv, "unknown option " + arg);
        }
        if (optionsEnded || arg == "-" || arg.compare(0, 2, "--") != 0) {
            positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--exclude" || arg.compare(0, 10, "--exclude=") == 0) {
            std::string value;
            if (arg.size() > 9) {
                value = arg.substr(10);
            } else if (i + 1 < inv.args.size() && inv.args[i + 1].compare(0, 2, "--") != 0) {
                value = inv.args[++i];
            } else {
                return oracli::UsageError(inv, "option --exclude needs a value");
            }
            exclusions.push_back(value);
        } else {
            return oracli::UsageError(inv, "unknown option " + arg);
        }
    }
    if (positional.size() > 1) return oracli::UsageError(inv, "at most one FILE");

    std::string text;
    const std::string source = positional.empty() ? "-" : positional[0];
    if (!oracli::ReadInput(source, &text, &error)) return oracli::Failed(inv, error);

    std::vector<std::string> errors;
    GetORAPrefixErrors(text, errors, false, exclusions.empty() ? nullptr : &exclusions);
    const int found = errors.empty() ? oracli::kExitNo : oracli::kExitOk;
    if (inv.json) {
        std::string array = "[";
        for (const std::string& e : errors) {
            if (array.size() > 1) array += ",";
            array += oracli::JsonString(e);
        }
        array += "]";
        std::string joined;
        for (const std::string& e : errors) joined += e;
        std::cout << oracli::JsonObject()
                         .AddRaw("errors", array)
                         .Add("report", errors.empty() ? text : joined)
                         .Str()
                  << "\n";
        return found;
    }
    if (list) {
        for (const std::string& e : errors) std::cout << e << "\n";
        return found;
    }
    if (exclusions.empty()) {
        std::cout << GetJPRErrorFromOracleOutput(text);
        if (!errors.empty()) std::cout << "\n";
        return found;
    }
    if (errors.empty()) {
        std::cout << text;
    } else {
        for (const std::string& e : errors) std::cout << e;
        std::cout << "\n";
    }
    return found;
}

const oracli::Registrar kRegistered({"ora-errors", "the Oracle error lines of a tool's output", kUsage, Run});

}  // namespace

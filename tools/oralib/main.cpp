// oralib: a command-line front end over the Oracle agent library.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "Setup.h"
#include "oralib/OraLib.h"

namespace {

void PrintHelp(std::ostream& out) {
    out << "Usage: oralib [--json] COMMAND [ARGUMENTS...]\n"
           "       oralib COMMAND --help\n"
           "\n"
           "Commands:\n";
    for (const auto& command : oracli::Commands()) {
        std::string name = command.name;
        name.resize(name.size() < 14 ? 14 : name.size() + 1, ' ');
        out << "  " << name << command.summary << "\n";
    }
    out << "\n"
           "Options:\n"
           "  --json        print the result as one JSON object\n"
           "  --help, -h    this text (after a command: that command's usage)\n"
           "  --version     the library's version\n"
           "\n"
        << oracli::kExitCodesHelp
        << "\n"
           "Environment: ZU_REGISTRY_DIR is the registry root (default /etc/ZuRegistry),\n"
           "ZuInstanceName the instance (default Instance001). The log goes to oralib.log in\n"
           "the folder of registry value EventManager/dEVLOGDIR. The tool logs errors and its\n"
           "answers only; -v (probe, qualify, doctor) logs everything the library writes, and\n"
           "ZU_DEBUG_LEVEL / ZU_LOG_WRITER_LEVEL set the levels explicitly.\n";
}

}  // namespace

int main(int argc, char** argv) {
    try {
        oracli::Invocation inv;
        std::vector<std::string> rest;
        bool help = false;
        bool version = false;
        bool optionsEnded = false;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (optionsEnded) {
                rest.push_back(arg);
            } else if (arg == "--") {
                optionsEnded = true;
                rest.push_back(arg);
            } else if (arg == "--json") {
                inv.json = true;
            } else if (arg == "--help" || arg == "-h") {
                help = true;
            } else if (arg == "--version" && rest.empty()) {
                version = true;
            } else {
                rest.push_back(arg);
            }
        }
        if (version) {
            if (inv.json) {
                std::cout << oracli::JsonObject().Add("version", OraLibVersion()).Str() << "\n";
            } else {
                std::cout << "oralib " << OraLibVersion() << "\n";
            }
            return oracli::kExitOk;
        }
        if (rest.empty() || rest[0] == "--") {
            PrintHelp(help ? std::cout : std::cerr);
            return help ? oracli::kExitOk : oracli::kExitUsage;
        }
        inv.command = rest[0];
        if (inv.command.size() > 1 && inv.command[0] == '-') {
            std::cerr << "oralib: unknown option " << inv.command << "\n"
                      << "Try 'oralib --help'.\n";
            return oracli::kExitUsage;
        }
        const oracli::Command* command = oracli::FindCommand(inv.command);
        if (!command) {
            std::cerr << "oralib: unknown command '" << inv.command << "'\n";
            const std::string suggestion = oracli::SuggestCommand(inv.command);
            if (!suggestion.empty()) std::cerr << "Did you mean '" << suggestion << "'?\n";
            std::cerr << "Try 'oralib --help'.\n";
            return oracli::kExitUsage;
        }
        if (help) {
            std::cout << command->usage;
            return oracli::kExitOk;
        }
        inv.args.assign(rest.begin() + 1, rest.end());
        oracli::UseQuietLogLevels();
        return command->run(inv);
    } catch (const std::exception& e) {
        std::cerr << "oralib: " << e.what() << "\n";
        return oracli::kExitFailed;
    } catch (...) {
        std::cerr << "oralib: unexpected internal error\n";
        return oracli::kExitFailed;
    }
}

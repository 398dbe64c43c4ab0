// oralib section: the agent's registry section for an application type.
#include <climits>
#include <iostream>
#include <string>

#include "Command.h"
#include "oralib/Registry.h"

namespace {

const char kUsage[] =
    "Usage: oralib section --app-type N\n"
    "\n"
    "Prints the registry section the agent uses for application type N: \"OracleAgent\",\n"
    "or for type 61 \"OracleSapAgent\" and for type 128 \"DocumentumMDN\" when that\n"
    "section exists in the current instance.\n";

int Run(oracli::Invocation& inv) {
    oracli::ArgParser parser;
    std::string error;
    if (!parser.Parse(inv.args, {"--app-type"}, {}, &error)) return oracli::UsageError(inv, error);
    if (!parser.Positional().empty()) {
        return oracli::UsageError(inv, "unexpected argument '" + parser.Positional()[0] + "'");
    }
    long long type = 0;
    if (!parser.Has("--app-type")) return oracli::UsageError(inv, "--app-type is required");
    if (!oracli::ParseInt64(parser.Value("--app-type"), &type) || type < INT_MIN ||
        type > INT_MAX) {
        return oracli::UsageError(inv, "--app-type needs a whole number");
    }
    const std::string section = GetSectionName(static_cast<int>(type));
    if (inv.json) {
        std::cout << oracli::JsonObject().Add("appType", type).Add("section", section).Str()
                  << "\n";
    } else {
        std::cout << section << "\n";
    }
    return oracli::kExitOk;
}

const oracli::Registrar kRegistered({"section",
                                     "the agent's registry section for an application type", kUsage,
                                     Run});

}  // namespace

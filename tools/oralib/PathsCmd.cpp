// oralib paths: the installation's directories and a temporary script name.
#include <iostream>
#include <string>

#include "Command.h"
#include "oralib/Registry.h"

namespace {

const char kUsage[] =
    "Usage: oralib paths [--prefix P] [--ext E] [--time SECONDS]\n"
    "\n"
    "Prints the temporary directory, the installation directory and the log directory of\n"
    "the current instance as the library returns them, and the name of a temporary script\n"
    "file built from them (prefix \"script\", extension \"sh\" and the current time unless\n"
    "given). Exits 1 when any of them is not available.\n";

int Run(oracli::Invocation& inv) {
    oracli::ArgParser parser;
    std::string error;
    if (!parser.Parse(inv.args, {"--prefix", "--ext", "--time"}, {}, &error)) {
        return oracli::UsageError(inv, error);
    }
    if (!parser.Positional().empty()) {
        return oracli::UsageError(inv, "unexpected argument '" + parser.Positional()[0] + "'");
    }
    long long time = 0;
    if (parser.Has("--time") && (!oracli::ParseInt64(parser.Value("--time"), &time) || time < 0)) {
        return oracli::UsageError(inv, "--time needs a number of seconds");
    }
    char temp[2048], home[2048], logs[2048];
    const bool hasTemp = GetTarvikBaseTempPath(temp, sizeof temp) == 0;
    const bool hasHome = GetTarvikHomeDir(home, sizeof home) == 0;
    const bool hasLogs = GetTarvikLogFilesPath(logs, sizeof logs) == 0;
    const std::string script = GetTarvikTempFileScriptName(
        static_cast<unsigned long>(time), parser.Value("--prefix"), parser.Value("--ext"));
    const bool all = hasTemp && hasHome && hasLogs && !script.empty();
    if (inv.json) {
        oracli::JsonObject out;
        hasTemp ? out.Add("temp", temp) : out.AddNull("temp");
        hasHome ? out.Add("home", home) : out.AddNull("home");
        hasLogs ? out.Add("logs", logs) : out.AddNull("logs");
        script.empty() ? out.AddNull("script") : out.Add("script", script);
        std::cout << out.Str() << "\n";
    } else {
        const char* missing = "<not available>";
        std::cout << "temp    " << (hasTemp ? temp : missing) << "\n"
                  << "home    " << (hasHome ? home : missing) << "\n"
                  << "logs    " << (hasLogs ? logs : missing) << "\n"
                  << "script  " << (script.empty() ? missing : script.c_str()) << "\n";
    }
    return all ? oracli::kExitOk : oracli::kExitNo;
}

const oracli::Registrar kRegistered({"paths", "show installation paths and a temporary script name",
                                     kUsage, Run});

}  // namespace

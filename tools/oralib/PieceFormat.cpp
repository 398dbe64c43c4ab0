// oralib piece-format: the FORMAT text the agent gives RMAN for backup piece names.
#include <climits>
#include <iostream>
#include <string>

#include "Command.h"
#include "oralib/BackupPieceFormat.h"
#include "oralib/Registry.h"

namespace {

const char kUsage[] =
    "Usage: oralib piece-format --zoneset ID (--job ID | --placeholder)\n"
    "\n"
    "Prints the backup piece format for zoneset ID and job ID: the registry's custom format\n"
    "(\"sCustomBackupPieceFormat\" of \"OracleAgent\") when set, else the default\n"
    "<zoneset number in hex>_<job id>_%d_%U. --placeholder writes <ZUJOBID> for the job id.\n"
    "When zoneset ID is not found the default has no zoneset prefix (the job id comes first)\n"
    "and a warning says so on standard error. Exits 1 when \"sDisableBackupPieceFormat\"\n"
    "switches the format off.\n";

int Run(oracli::Invocation& inv) {
    oracli::ArgParser parser;
    std::string error;
    if (!parser.Parse(inv.args, {"--zoneset", "--job"}, {"--placeholder"}, &error)) {
        return oracli::UsageError(inv, error);
    }
    if (!parser.Positional().empty()) {
        return oracli::UsageError(inv, "unexpected argument '" + parser.Positional()[0] + "'");
    }
    long long zoneset = 0;
    if (!parser.Has("--zoneset")) return oracli::UsageError(inv, "--zoneset is required");
    if (!oracli::ParseInt64(parser.Value("--zoneset"), &zoneset) || zoneset < INT_MIN || zoneset > INT_MAX) {
        return oracli::UsageError(inv, "--zoneset needs a whole number");
    }
    const bool placeholder = parser.Has("--placeholder");
    long long job = 0;
    if (parser.Has("--job")) {
        if (!oracli::ParseInt64(parser.Value("--job"), &job)) return oracli::UsageError(inv, "--job needs a whole number");
    } else if (!placeholder) {
        return oracli::UsageError(inv, "--job is required unless --placeholder is given");
    }

    // A text no format can be: still there afterwards means the format is switched off.
    const std::string untouched(1, '\0');
    std::string format = untouched;
    BackupPieceFormat(format, static_cast<int>(zoneset), placeholder, job);
    const bool disabled = format == untouched;
    if (!disabled) {
        char custom[8] = {};
        const bool hasCustom =
            GetRegistryItemValue("sCustomBackupPieceFormat", custom, sizeof custom, nullptr, false,
                                 nullptr) == 0;
        const std::string jobText = placeholder ? std::string("<ZUJOBID>") : std::to_string(job);
        if (!hasCustom && format == jobText + "_%d_%U") {
            oracli::Warn(inv, "zoneset " + std::to_string(zoneset) +
                                  " not found: the format has no zoneset prefix");
        }
    }
    if (inv.json) {
        oracli::JsonObject out;
        out.Add("disabled", disabled);
        if (disabled) out.AddNull("format");
        else out.Add("format", format);
        std::cout << out.Str() << "\n";
        return disabled ? oracli::kExitNo : oracli::kExitOk;
    }
    if (disabled) return oracli::Failure(inv, "the backup piece format is disabled (sDisableBackupPieceFormat)");
    std::cout << format << "\n";
    return oracli::kExitOk;
}

const oracli::Registrar kRegistered({"piece-format", "the backup piece format for a zoneset and a job", kUsage, Run});

}  // namespace

// oralib registry get|set|delete: the library's registry wrappers.
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "Setup.h"
#include "oralib/Registry.h"

namespace {

const char kUsage[] =
    "Usage: oralib registry get    [--section NAME | --hubnode] KEY\n"
    "       oralib registry set    [--section NAME | --hubnode] [--create] KEY VALUE\n"
    "       oralib registry delete [--section NAME | --hubnode] KEY\n"
    "\n"
    "Reads, writes or deletes one registry value of the current instance through the\n"
    "library's wrappers. The section is \"OracleAgent\" unless --section names another;\n"
    "--hubnode selects \"Hubnode\" and wins over --section. An empty VALUE is refused.\n"
    "get prints the value (at most 65535 bytes) and exits 1 when the key is absent; set and\n"
    "delete exit 3 when the registry refuses the change.\n"
    "The registry root (ZU_REGISTRY_DIR, default /etc/ZuRegistry) must exist: a mistyped root\n"
    "is reported (exit 3), and set makes a new registry there only with --create.\n";

const int kValueBuffer = 65536;

int Run(oracli::Invocation& inv) {
    oracli::ArgParser parser;
    std::string error;
    if (!parser.Parse(inv.args, {"--section"}, {"--hubnode", "--create"}, &error)) {
        return oracli::UsageError(inv, error);
    }
    const auto& pos = parser.Positional();
    if (pos.empty()) return oracli::UsageError(inv, "missing action (get, set or delete)");
    const std::string action = pos[0];
    if (parser.Has("--create") && action != "set") {
        return oracli::UsageError(inv, "--create belongs to set");
    }
    // "" when the registry root is there (or set may make it), else the failure to report.
    auto missingRoot = [&]() -> std::string {
        std::string root, why;
        if (oracli::RegistryExists(&root, &why)) return "";
        const std::string message = "no registry at '" + root + "' (ZU_REGISTRY_DIR): " + why;
        if (action != "set") return message;
        if (!parser.Has("--create")) return message + "; pass --create to make a new registry there";
        oracli::Warn(inv, message + ": making a new registry there (--create)");
        return "";
    };
    const bool hubnode = parser.Has("--hubnode");
    const bool hasSection = parser.Has("--section");
    const std::string given = parser.Value("--section");
    const std::string section = hubnode ? "Hubnode" : hasSection ? given : "OracleAgent";
    const char* sectionArg = hasSection ? given.c_str() : nullptr;

    if (action == "get") {
        if (pos.size() != 2) return oracli::UsageError(inv, "get takes exactly one KEY");
        const std::string missing = missingRoot();
        if (!missing.empty()) return oracli::Failed(inv, missing);
        const std::string& key = pos[1];
        std::vector<char> buffer(kValueBuffer);
        const bool found = GetRegistryItemValue(key.c_str(), buffer.data(), kValueBuffer, nullptr,
                                                hubnode, sectionArg) == 0;
        if (inv.json) {
            oracli::JsonObject out;
            out.Add("section", section).Add("key", key).Add("found", found);
            if (found) out.Add("value", std::string(buffer.data()));
            std::cout << out.Str() << "\n";
            return found ? oracli::kExitOk : oracli::kExitNo;
        }
        if (!found) {
            return oracli::Failure(inv, "key '" + key + "' not found in section '" + section + "'");
        }
        std::cout << buffer.data() << "\n";
        return oracli::kExitOk;
    }
    if (action == "set") {
        if (pos.size() != 3) return oracli::UsageError(inv, "set takes KEY and VALUE");
        const std::string missing = missingRoot();
        if (!missing.empty()) return oracli::Failed(inv, missing);
        const std::string& key = pos[1];
        const std::string& value = pos[2];
        const bool ok =
            SetRegistryItemValue(key.c_str(), value.c_str(), -1, nullptr, hubnode, sectionArg) == 0;
        if (inv.json) {
            std::cout << oracli::JsonObject()
                             .Add("section", section)
                             .Add("key", key)
                             .Add("value", value)
                             .Add("ok", ok)
                             .Str()
                      << "\n";
            return ok ? oracli::kExitOk : oracli::kExitFailed;
        }
        if (!ok) {
            return oracli::Failed(
                inv, value.empty() ? "refused to store an empty value for '" + key + "'"
                                   : "could not store '" + key + "' in section '" + section + "'");
        }
        std::cout << section << "/" << key << " = " << value << "\n";
        return oracli::kExitOk;
    }
    if (action == "delete") {
        if (pos.size() != 2) return oracli::UsageError(inv, "delete takes exactly one KEY");
        const std::string missing = missingRoot();
        if (!missing.empty()) return oracli::Failed(inv, missing);
        const std::string& key = pos[1];
        const bool ok = DeleteRegistry(section, key) == 0;
        if (inv.json) {
            std::cout
                << oracli::JsonObject().Add("section", section).Add("key", key).Add("ok", ok).Str()
                << "\n";
            return ok ? oracli::kExitOk : oracli::kExitFailed;
        }
        if (!ok) {
            return oracli::Failed(inv,
                                   "could not delete '" + key + "' in section '" + section + "'");
        }
        std::cout << "deleted " << section << "/" << key << "\n";
        return oracli::kExitOk;
    }
    return oracli::UsageError(inv, "unknown action '" + action + "'");
}

const oracli::Registrar kRegistered({"registry", "read, write or delete a registry value", kUsage,
                                     Run});

}  // namespace

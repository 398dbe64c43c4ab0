// oralib env get|set|unset: the library's Windows-style environment wrappers.
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "oralib/Registry.h"

namespace {

const char kUsage[] =
    "Usage: oralib env get [--size N] NAME\n"
    "       oralib env set NAME VALUE\n"
    "       oralib env unset NAME\n"
    "\n"
    "get prints the variable's value and exits 1 when it is not set. With --size it reads\n"
    "into a buffer of N bytes the way the library's callers do and shows the raw result:\n"
    "the length when the value fits (length < N), else length + 1 with nothing copied.\n"
    "set and unset change this process's environment and show the value read back.\n";

// Larger buffers than this are refused: the option exists to show the size rule.
const long long kMaxSize = 1 << 20;

int Get(oracli::Invocation& inv, const oracli::ArgParser& parser) {
    const auto& pos = parser.Positional();
    if (pos.size() != 2) return oracli::UsageError(inv, "get takes exactly one NAME");
    const std::string& name = pos[1];
    if (parser.Has("--size")) {
        long long size = 0;
        if (!oracli::ParseInt64(parser.Value("--size"), &size) || size < 0 || size > kMaxSize) {
            return oracli::UsageError(inv, "--size needs a number from 0 to 1048576");
        }
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
        const int result =
            GETENVIRONMENTVARIABLE(name.c_str(), buffer.data(), static_cast<int>(size));
        const bool copied = result > 0 && result < size;
        if (inv.json) {
            oracli::JsonObject out;
            out.Add("name", name).Add("size", size).Add("result", result).Add("copied", copied);
            if (copied) out.Add("value", std::string(buffer.data()));
            std::cout << out.Str() << "\n";
        } else {
            std::cout << "result " << result
                      << (copied ? " copied \"" + std::string(buffer.data()) + "\""
                                 : " nothing copied")
                      << "\n";
        }
        return result == 0 ? oracli::kExitNo : oracli::kExitOk;
    }
    const int needed = GETENVIRONMENTVARIABLE(name.c_str(), nullptr, 0);
    std::string value;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(needed));
        GETENVIRONMENTVARIABLE(name.c_str(), buffer.data(), needed);
        value = buffer.data();
    }
    if (inv.json) {
        oracli::JsonObject out;
        out.Add("name", name).Add("set", needed > 0);
        if (needed > 0) out.Add("value", value);
        std::cout << out.Str() << "\n";
        return needed > 0 ? oracli::kExitOk : oracli::kExitNo;
    }
    if (needed == 0) return oracli::Failure(inv, name + " is not set");
    std::cout << value << "\n";
    return oracli::kExitOk;
}

int Run(oracli::Invocation& inv) {
    oracli::ArgParser parser;
    std::string error;
    if (!parser.Parse(inv.args, {"--size"}, {}, &error)) return oracli::UsageError(inv, error);
    const auto& pos = parser.Positional();
    if (pos.empty()) return oracli::UsageError(inv, "missing action (get, set or unset)");
    const std::string& action = pos[0];
    if (action == "get") return Get(inv, parser);
    if (parser.Has("--size")) return oracli::UsageError(inv, "--size belongs to get");
    if (action == "set" || action == "unset") {
        const bool set = action == "set";
        if (pos.size() != (set ? 3u : 2u)) {
            return oracli::UsageError(inv,
                                      set ? "set takes NAME and VALUE" : "unset takes one NAME");
        }
        const std::string& name = pos[1];
        const int result =
            set ? SETENVIRONMENTVARIABLE(name.c_str(), pos[2].c_str()) : UnsetEnv(name.c_str());
        const bool ok = set ? result == 1 : result == 0;
        const int needed = GETENVIRONMENTVARIABLE(name.c_str(), nullptr, 0);
        std::string now;
        if (needed > 0) {
            std::vector<char> buffer(static_cast<std::size_t>(needed));
            GETENVIRONMENTVARIABLE(name.c_str(), buffer.data(), needed);
            now = buffer.data();
        }
        if (inv.json) {
            oracli::JsonObject out;
            out.Add("name", name).Add("result", result).Add("ok", ok).Add("set", needed > 0);
            if (needed > 0) out.Add("value", now);
            std::cout << out.Str() << "\n";
            return ok ? oracli::kExitOk : oracli::kExitFailed;
        }
        if (!ok) {
            return oracli::Failed(inv, (set ? "could not set " : "could not unset ") + name +
                                            " (result " + std::to_string(result) + ")");
        }
        if (needed > 0) {
            std::cout << name << "=" << now << "\n";
        } else {
            std::cout << name << " is not set\n";
        }
        return oracli::kExitOk;
    }
    return oracli::UsageError(inv, "unknown action '" + action + "'");
}

const oracli::Registrar kRegistered({"env", "read or change an environment variable", kUsage, Run});

}  // namespace

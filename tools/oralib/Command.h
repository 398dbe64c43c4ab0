// The oralib tool's subcommands and the conventions they share.
//
// A subcommand is one source file in tools/oralib/ that defines a run function and registers
// it with a static Registrar:
//
//     static int Run(oracli::Invocation& inv) { ... }
//     static const oracli::Registrar kRegistered({"name", "one-line summary",
//                                                 "Usage: oralib name ...\n...", Run});
//
// Conventions:
// - Exit codes, the same for every command (kExitCodesHelp is the text "oralib --help" shows):
//     kExitOk     (0) success; the answer is yes (found, due, passed)
//     kExitNo     (1) the answer is no: the key or variable is absent, no backup or sweep is
//                     due, the log shows an error, a probe failed, the format is disabled
//     kExitUsage  (2) usage error: unknown command or option, missing or extra argument, a value
//                     that is not what the option takes
//     kExitFailed (3) the command could not do its work: unreadable input, a value the
//                     registry or environment refused, no decision possible, an internal error
//   UsageError(), Failure() and Failed() print the message on standard error in the form
//   "oralib <command>: <message>"; a script tells "no" (1) from "could not tell" (3).
//   With --json, Failure() and Failed() also print the one error shape
//     {"command":<name>,"error":<message>,"exitCode":<1 or 3>,"reasons":[<text>...]}
//   as the command's one object, so a command calls them only before it has printed anything.
// - Options: "--name VALUE", "--name=VALUE", flags "--name"; a command may also declare short
//   flags such as "-v". Any other argument that starts with "-" (except "-" itself, standard
//   input, and negative numbers) is an unknown option; an option's value never starts with
//   "--" (so "--app --json" is a missing value, not an application called "--json").
// - "-" as a FILE argument reads standard input; a file that cannot be read is reported with
//   the OS's reason: "cannot open 'x': No such file or directory".
// - "oralib --help" lists the commands; "oralib <command> --help" (or -h) prints the command's
//   usage text on standard output; both exit 0. The main program handles these.
// - "--json" (anywhere before a "--" argument) sets inv.json: the command then prints exactly
//   one JSON object on standard output (built with JsonObject), also for a negative answer or
//   a failure; usage errors stay text on standard error. Without --json the output is plain
//   text for people.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace oracli {

enum ExitCode {
    kExitOk = 0,
    kExitNo = 1,
    kExitUsage = 2,
    kExitFailed = 3,
};

// The exit codes as "oralib --help" and the README list them.
extern const char kExitCodesHelp[];

struct Invocation {
    std::string command;            // the subcommand's name
    std::vector<std::string> args;  // its arguments, global options removed
    bool json = false;
};

struct Command {
    const char* name;
    const char* summary;  // one line for "oralib --help"
    const char* usage;    // the full text for "oralib <name> --help"
    int (*run)(Invocation& inv);
};

class Registrar {
  public:
    explicit Registrar(const Command& command);
};

// Every registered command, sorted by name.
std::vector<Command> Commands();
// The command of that name, or null.
const Command* FindCommand(const std::string& name);

// Prints "oralib <command>: <message>" and a hint to use --help on standard error; returns
// kExitUsage.
int UsageError(const Invocation& inv, const std::string& message);
// Print "oralib <command>: <message>" on standard error (and, with --json, the error object on
// standard output). Failure returns kExitNo (a negative answer), Failed kExitFailed.
int Failure(const Invocation& inv, const std::string& message,
            const std::vector<std::string>& reasons = {});
int Failed(const Invocation& inv, const std::string& message,
           const std::vector<std::string>& reasons = {});
// Prints "oralib <command>: warning: <message>" on standard error (never on standard output).
void Warn(const Invocation& inv, const std::string& message);

// The whole content of FILE, or of standard input for "-". False with *error set to
// "cannot open 'FILE': <OS reason>" (or "cannot read ...") otherwise.
bool ReadInput(const std::string& source, std::string* text, std::string* error);

// The registered command closest to a mistyped name (a small edit distance or a unique
// prefix), or "" when none is close.
std::string SuggestCommand(const std::string& name);

// A JSON array of strings.
std::string JsonArray(const std::vector<std::string>& items);

// Options and positional arguments of a subcommand. Options are "--name VALUE",
// "--name=VALUE" or flags "--name"; "--" ends the options.
class ArgParser {
  public:
    // Returns false with *error set for an unknown option or an option without its value.
    bool Parse(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
               const std::set<std::string>& flags, std::string* error);
    bool Has(const std::string& name) const { return m_options.count(name) != 0; }
    std::string Value(const std::string& name, const std::string& fallback = "") const;
    const std::vector<std::string>& Positional() const { return m_positional; }

  private:
    std::map<std::string, std::string> m_options;
    std::vector<std::string> m_positional;
};

// Parses a whole decimal integer; false for anything else (blanks, trailing text, range).
bool ParseInt64(const std::string& text, long long* value);

// Parses inv.args for a command that takes options only, no positional argument. False, after
// printing the usage error (an unknown option, a missing value, "unexpected argument 'X'"),
// otherwise.
bool ParseOptionsOnly(const Invocation& inv, ArgParser* parser,
                      const std::set<std::string>& valueOptions,
                      const std::set<std::string>& flags);
// The required "--app ID", a positive whole number. False, after printing the usage error
// ("--app is required", "--app needs a positive whole number"), otherwise.
bool ParseAppOption(const Invocation& inv, const ArgParser& parser, unsigned long* appId);

// One JSON object, keys in insertion order.
class JsonObject {
  public:
    JsonObject& Add(const std::string& key, const std::string& value);
    JsonObject& Add(const std::string& key, const char* value);
    JsonObject& Add(const std::string& key, long long value);
    JsonObject& Add(const std::string& key, int value) {
        return Add(key, static_cast<long long>(value));
    }
    JsonObject& Add(const std::string& key, bool value);
    JsonObject& AddNull(const std::string& key);
    // `json` must already be valid JSON (a nested object or array).
    JsonObject& AddRaw(const std::string& key, const std::string& json);
    std::string Str() const;

  private:
    std::vector<std::pair<std::string, std::string>> m_members;
};

// A JSON string literal, quotes included; control characters and bytes that are not UTF-8
// are escaped so the output is always valid JSON.
std::string JsonString(const std::string& text);

}  // namespace oracli

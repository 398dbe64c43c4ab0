#include "Command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace oracli {

namespace {

// Function-local so that registrars in other files may run before or after this file's own
// static initialisation.
std::vector<Command>& Table() {
    static std::vector<Command> table;
    return table;
}

}  // namespace

Registrar::Registrar(const Command& command) {
    Table().push_back(command);
}

std::vector<Command> Commands() {
    std::vector<Command> sorted = Table();
    std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) {
        return std::string(a.name) < std::string(b.name);
    });
    return sorted;
}

const Command* FindCommand(const std::string& name) {
    for (const auto& command : Table()) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

int UsageError(const Invocation& inv, const std::string& message) {
    std::cerr << "oralib " << inv.command << ": " << message << "\n"
              << "Try 'oralib " << inv.command << " --help'.\n";
    return kExitUsage;
}

namespace {

// A script that asked for JSON gets its one object for a negative answer or a failure too.
int Report(const Invocation& inv, const std::string& message,
           const std::vector<std::string>& reasons, int code) {
    std::string text = "oralib " + inv.command + ": " + message + "\n";
    for (const std::string& reason : reasons) text += "  because: " + reason + "\n";
    std::cerr << text;
    if (inv.json) {
        std::cout << JsonObject()
                         .Add("command", inv.command)
                         .Add("error", message)
                         .Add("exitCode", code)
                         .AddRaw("reasons", JsonArray(reasons))
                         .Str()
                  << "\n";
    }
    return code;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

int Failure(const Invocation& inv, const std::string& message,
            const std::vector<std::string>& reasons) {
    return Report(inv, message, reasons, kExitNo);
}

int Failed(const Invocation& inv, const std::string& message,
           const std::vector<std::string>& reasons) {
    return Report(inv, message, reasons, kExitFailed);
}

void Warn(const Invocation& inv, const std::string& message) {
    std::cerr << "oralib " << inv.command << ": warning: " << message << "\n";
}

bool ReadInput(const std::string& source, std::string* text, std::string* error) {
    text->clear();
    if (source == "-") {
        text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            *error = "cannot read standard input";
            return false;
        }
        return true;
    }
    errno = 0;
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        *error = "cannot open '" + source + "': " + std::strerror(errno ? errno : ENOENT);
        return false;
    }
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        // A folder opens but cannot be read.
        *error = "cannot read '" + source + "': " + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

std::string SuggestCommand(const std::string& name) {
    std::string best;
    std::size_t bestDistance = 3;
    int prefixMatches = 0;
    std::string prefixMatch;
    for (const auto& command : Table()) {
        const std::string candidate = command.name;
        if (name.size() >= 2 && candidate.compare(0, name.size(), name) == 0) {
            ++prefixMatches;
            prefixMatch = candidate;
        }
        const std::size_t distance = EditDistance(name, candidate);
        // Short names are only a typo away from each other when one letter differs.
        const std::size_t limit = candidate.size() <= 4 ? 1 : 2;
        if (distance <= limit && distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    if (!best.empty()) return best;
    return prefixMatches == 1 ? prefixMatch : std::string();
}

std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1) out += ",";
        out += JsonString(item);
    }
    return out + "]";
}

const char kExitCodesHelp[] =
    "Exit codes (every command):\n"
    "  0  success; the answer is yes\n"
    "  1  the answer is no (absent, not due, an error found, a check failed)\n"
    "  2  usage error (unknown command or option, missing or bad argument)\n"
    "  3  the command could not do its work (unreadable input, refused value, no decision)\n";

bool ArgParser::Parse(const std::vector<std::string>& args,
                      const std::set<std::string>& valueOptions, const std::set<std::string>& flags,
                      std::string* error) {
    m_options.clear();
    m_positional.clear();
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
            // "-v" and the like: a declared short flag, a negative number (a value), or an
            // option this command does not take.
            long long number = 0;
            if (flags.count(arg)) {
                m_options[arg] = "";
                continue;
            }
            if (!ParseInt64(arg, &number)) {
                *error = "unknown option " + arg;
                return false;
            }
        }
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            m_positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::string::size_type eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        if (valueOptions.count(name)) {
            if (eq != std::string::npos) {
                m_options[name] = arg.substr(eq + 1);
            } else if (i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
                m_options[name] = args[++i];
            } else {
                *error = "option " + name + " needs a value";
                return false;
            }
        } else if (flags.count(name) && eq == std::string::npos) {
            m_options[name] = "";
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

std::string ArgParser::Value(const std::string& name, const std::string& fallback) const {
    auto it = m_options.find(name);
    return it == m_options.end() ? fallback : it->second;
}

bool ParseInt64(const std::string& text, long long* value) {
    if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end == text.c_str() || *end != '\0') return false;
    *value = v;
    return true;
}

bool ParseOptionsOnly(const Invocation& inv, ArgParser* parser,
                      const std::set<std::string>& valueOptions,
                      const std::set<std::string>& flags) {
    std::string error;
    if (!parser->Parse(inv.args, valueOptions, flags, &error)) {
        UsageError(inv, error);
        return false;
    }
    if (!parser->Positional().empty()) {
        UsageError(inv, "unexpected argument '" + parser->Positional()[0] + "'");
        return false;
    }
    return true;
}

bool ParseAppOption(const Invocation& inv, const ArgParser& parser, unsigned long* appId) {
    if (!parser.Has("--app")) {
        UsageError(inv, "--app is required");
        return false;
    }
    long long value = 0;
    if (!ParseInt64(parser.Value("--app"), &value) || value <= 0) {
        UsageError(inv, "--app needs a positive whole number");
        return false;
    }
    *appId = static_cast<unsigned long>(value);
    return true;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // Keep a well-formed UTF-8 sequence as it is; escape a stray byte as the Latin-1
        // character of that value so the output stays valid JSON.
        std::size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        }
        if (valid) {
            out.append(text, i, length);
            i += length - 1;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
    }
    out += '"';
    return out;
}

JsonObject& JsonObject::Add(const std::string& key, const std::string& value) {
    m_members.emplace_back(key, JsonString(value));
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, const char* value) {
    return value ? Add(key, std::string(value)) : AddNull(key);
}

JsonObject& JsonObject::Add(const std::string& key, long long value) {
    m_members.emplace_back(key, std::to_string(value));
    return *this;
}

JsonObject& JsonObject::Add(const std::string& key, bool value) {
    m_members.emplace_back(key, value ? "true" : "false");
    return *this;
}

JsonObject& JsonObject::AddNull(const std::string& key) {
    m_members.emplace_back(key, "null");
    return *this;
}

JsonObject& JsonObject::AddRaw(const std::string& key, const std::string& json) {
    m_members.emplace_back(key, json);
    return *this;
}

std::string JsonObject::Str() const {
    std::string out = "{";
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (i) out += ",";
        out += JsonString(m_members[i].first) + ":" + m_members[i].second;
    }
    return out + "}";
}

}  // namespace oracli

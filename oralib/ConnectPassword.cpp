#include "oralib/ConnectPassword.h"

#include <string.h>

#include <cctype>
#include <string>

#include "platform/Log.h"
#include "platform/Password.h"

namespace {

// One channel connect clause: the password lies strictly between `slash` and `at`.
struct Clause {
    std::size_t slash;
    std::size_t at;
};

// Finds the next channel connect clause at or after `position`. The "/" and "@" are taken
// wherever they next occur, not bounded by the clause's line, as scripts have always been read.
bool NextClause(const std::string& script, std::size_t position, Clause& clause) {
    const std::size_t allocate = script.find("allocate channel", position);
    if (allocate == std::string::npos) return false;
    const std::size_t connect = script.find("connect ", allocate);
    if (connect == std::string::npos) return false;
    if (script.find('\n', allocate) == std::string::npos) return false;
    const std::size_t slash = script.find('/', connect);
    if (slash == std::string::npos) return false;
    const std::size_t at = script.find('@', slash);
    if (at == std::string::npos) return false;
    clause.slash = slash;
    clause.at = at;
    return true;
}

bool IsEncryptedForm(const std::string& password) {
    return !password.empty() && password[0] >= '2' && password[0] <= '7';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string Lower(std::string word) {
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

// Trims quotes and statement ends off a word so the keywords compare plainly.
std::string Keyword(const std::string& text, std::size_t begin, std::size_t end) {
    while (begin < end && (text[begin] == '"' || text[begin] == '\'')) ++begin;
    while (end > begin && (text[end - 1] == ';' || text[end - 1] == '"' || text[end - 1] == '\''))
        --end;
    return Lower(text.substr(begin, end - begin));
}

}  // namespace

int DecryptChannelConnectPassword(EvEvent* event, const std::string& script, std::string& result) {
    static const char kTag[] = "::DecryptChannelConnectPassword";
    EvEvent localEvent;
    EvEvent& log = event != nullptr ? *event : localEvent;

    std::string copy = script;
    ZUPassword decryptor(0);
    std::size_t position = 0;
    Clause clause;
    while (NextClause(copy, position, clause)) {
        const std::size_t begin = clause.slash + 1;
        if (clause.at < begin + 1) {  // empty password: nothing to decrypt
            position = clause.at + 1;
            continue;
        }
        const std::string password = copy.substr(begin, clause.at - begin);
        char plain[128];
        memset(plain, 0, sizeof(plain));
        int capacity = static_cast<int>(sizeof(plain));
        if (decryptor.decrypt(password.c_str(), plain, &capacity) != 0) {
            const std::size_t length = strnlen(plain, sizeof(plain));
            copy.replace(begin, clause.at - begin, plain, length);
            explicit_bzero(plain, sizeof(plain));
            position = begin + length + 1;  // past the "@" in the changed copy
            continue;
        }
        explicit_bzero(plain, sizeof(plain));
        if (IsEncryptedForm(password)) {
            // The password itself stays out of the log: a plain one may start with a digit.
            log.Error(kTag, "ZUPassword.decrypt(%s) failed", std::string(password.size(), '*').c_str());
            explicit_bzero(&copy[0], copy.size());
            return -1;
        }
        log.Debug(kTag, "Password is already decrypted. No need to decrypt");
        position = clause.at + 1;
    }
    result = copy;
    explicit_bzero(&copy[0], copy.size());
    return 0;
}

void MaskRmanConnectPassword(const std::string& script, std::string& result) {
    std::string copy = script;
    std::size_t position = 0;
    Clause clause;
    while (NextClause(copy, position, clause)) {
        for (std::size_t i = clause.slash + 1; i < clause.at; ++i) copy[i] = '*';
        position = clause.at + 1;
    }
    result = copy;
}

void insertDoubleQuoteToPassword(const std::string& connect, std::string& result) {
    result = connect;
    const std::size_t slash = connect.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 >= connect.size()) return;
    if (connect[slash + 1] == '"') return;
    const std::size_t at = connect.rfind('@');
    if (at == std::string::npos || at < slash) {
        // Without a service after the password the closing quote goes at the end; an "@" in
        // front of the "/" belongs to the user name and must not receive it.
        EvEvent log;
        log.Debug("insertDoubleQuoteToPassword", "Connect string does not have any service name @ character");
        result.insert(slash + 1, 1, '"');
        result.push_back('"');
        return;
    }
    result.insert(at, 1, '"');
    result.insert(slash + 1, 1, '"');
}

std::string MaskConnectCredentials(const std::string& text) {
    std::string masked = text;
    std::string previous;        // the word before the current one, lower case
    std::string beforePrevious;  // the one before that
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && IsBlank(text[i])) ++i;
        if (i >= n) break;
        const std::size_t begin = i;
        while (i < n && !IsBlank(text[i])) ++i;
        const std::size_t end = i;

        if (previous == "by" && beforePrevious == "identified") {
            std::size_t b = begin;
            std::size_t e = end;
            while (b < e && (text[b] == '"' || text[b] == '\'')) ++b;
            while (e > b && (text[e - 1] == ';' || text[e - 1] == '"' || text[e - 1] == '\'')) --e;
            for (std::size_t k = b; k < e; ++k) masked[k] = '*';
        } else if (previous == "connect" || previous == "target" || previous == "catalog" ||
                   previous == "auxiliary") {
            const std::size_t slash = text.find('/', begin);
            std::size_t userBegin = begin;
            while (userBegin < end && (text[userBegin] == '"' || text[userBegin] == '\'')) ++userBegin;
            if (slash != std::string::npos && slash < end && slash > userBegin) {
                std::size_t stop = end;
                const std::size_t at = text.rfind('@', end - 1);
                if (at != std::string::npos && at > slash) {
                    stop = at;
                } else {
                    while (stop > slash + 1 && (text[stop - 1] == ';' || text[stop - 1] == '"' ||
                                                text[stop - 1] == '\''))
                        --stop;
                }
                for (std::size_t k = slash + 1; k < stop; ++k) masked[k] = '*';
            }
        }
        beforePrevious = previous;
        previous = Keyword(text, begin, end);
    }
    return masked;
}

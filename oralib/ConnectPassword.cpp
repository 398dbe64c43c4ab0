#include "oralib/ConnectPassword.h"

#include <string.h>

#include <cctype>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Log.h"
#include "platform/Password.h"

namespace {

// One channel connect clause: the password lies strictly between `begin` and `end`; the scan
// goes on at `next`.
struct Clause {
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

// Finds the next channel connect clause at or after `position`. The "/" and "@" are taken
// wherever they next occur, not bounded by the clause's line, as scripts have always been read.
// A password in double quotes right after the "/" (the form in which sqlplus and rman take
// blanks, "@" and "/" in a password) runs to the closing quote instead.
bool NextClause(const std::string& script, std::size_t position, Clause& clause) {
    const std::size_t allocate = script.find("allocate channel", position);
    if (allocate == std::string::npos) return false;
    const std::size_t connect = script.find("connect ", allocate);
    if (connect == std::string::npos) return false;
    if (script.find('\n', allocate) == std::string::npos) return false;
    const std::size_t slash = script.find('/', connect);
    if (slash == std::string::npos) return false;
    if (slash + 1 < script.size() && script[slash + 1] == '"') {
        const std::size_t close = script.find('"', slash + 2);
        if (close == std::string::npos) return false;
        clause.begin = slash + 2;
        clause.end = close;
        clause.next = close + 1;
        return true;
    }
    const std::size_t at = script.find('@', slash);
    if (at == std::string::npos) return false;
    clause.begin = slash + 1;
    clause.end = at;
    clause.next = at + 1;
    return true;
}

bool IsEncryptedForm(const std::string& password) {
    return !password.empty() && password[0] >= '2' && password[0] <= '7';
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The words that decide what the next word is, for the credential masking.
enum Word { OTHER, IDENTIFIED, BY, CONNECT_KEYWORD };

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

template <std::size_t N>
bool SameWord(const std::string& text, std::size_t begin, std::size_t end, const char (&word)[N]) {
    if (end - begin != N - 1) return false;
    for (std::size_t k = 0; k + 1 < N; ++k)
        if (FoldCase(text[begin + k]) != word[k]) return false;
    return true;
}

// Classifies text[begin, end) with quotes and statement ends trimmed off, ignoring case;
// nothing is copied, as this runs for every word of outputs that can be hundreds of megabytes.
Word Classify(const std::string& text, std::size_t begin, std::size_t end) {
    while (begin < end && IsQuote(text[begin])) ++begin;
    while (end > begin && (text[end - 1] == ';' || IsQuote(text[end - 1]))) --end;
    if (end - begin < 2 || end - begin > 10) return OTHER;
    switch (FoldCase(text[begin])) {
        case 'i': return SameWord(text, begin, end, "identified") ? IDENTIFIED : OTHER;
        case 'b': return SameWord(text, begin, end, "by") ? BY : OTHER;
        case 'c':
            return SameWord(text, begin, end, "connect") || SameWord(text, begin, end, "catalog")
                       ? CONNECT_KEYWORD
                       : OTHER;
        case 't': return SameWord(text, begin, end, "target") ? CONNECT_KEYWORD : OTHER;
        case 'a': return SameWord(text, begin, end, "auxiliary") ? CONNECT_KEYWORD : OTHER;
        default: return OTHER;
    }
}

// Last position of `c` in [begin, end) of `text`; npos when it does not occur there.
std::size_t FindLastIn(const std::string& text, std::size_t begin, std::size_t end, char c) {
    for (std::size_t i = end; i > begin; --i)
        if (text[i - 1] == c) return i - 1;
    return std::string::npos;
}

// `masked` is the output: masked[k] is the byte written for text[k].
void MaskRange(char* masked, std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) masked[k] = '*';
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
        const std::size_t begin = clause.begin;
        if (clause.end < begin + 1) {  // empty password: nothing to decrypt
            position = clause.next;
            continue;
        }
        const std::string password = copy.substr(begin, clause.end - begin);
        char plain[128];
        memset(plain, 0, sizeof(plain));
        int capacity = static_cast<int>(sizeof(plain));
        if (decryptor.decrypt(password.c_str(), plain, &capacity) != 0) {
            const std::size_t length = strnlen(plain, sizeof(plain));
            copy.replace(begin, clause.end - begin, plain, length);
            explicit_bzero(plain, sizeof(plain));
            position = begin + length + (clause.next - clause.end);  // the same place in the changed copy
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
        position = clause.next;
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
        for (std::size_t i = clause.begin; i < clause.end; ++i) copy[i] = '*';
        position = clause.next;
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

int QuoteConnectPassword(const std::string& connect, std::string& result, std::string& refusal) {
    result = connect;
    refusal.clear();
    const std::size_t slash = connect.find('/');
    // "/ as sysdba", "/@service": no password of ours to quote.
    if (slash == std::string::npos || slash == 0) return 0;
    if (SameWord(connect, 0, slash, "internal")) return 0;  // the old internal logon stays as it was
    static const char kQuoteRefusal[] =
        "Connect password refused: it holds a double quote, which sqlplus and rman cannot take in a password";
    if (slash + 1 < connect.size() && connect[slash + 1] == '"') {
        // Quoted already: the closing quote must end the password.
        const std::size_t close = connect.find('"', slash + 2);
        if (close == std::string::npos ||
            (close + 1 < connect.size() && connect[close + 1] != '@' && !IsBlank(connect[close + 1]))) {
            refusal = kQuoteRefusal;
            return -1;
        }
        for (std::size_t i = slash + 2; i < close; ++i) {
            if (connect[i] == '\n' || connect[i] == '\r' || connect[i] == '\0') {
                refusal = "Connect password refused: it holds a line break or a zero byte, which sqlplus and rman cannot take in a password";
                return -1;
            }
        }
        return 0;
    }
    // The password ends at the last "@" (a connect identifier holds none), or without one
    // before a closing " as <privilege>".
    std::size_t end = connect.rfind('@');
    const bool service = end != std::string::npos && end > slash;
    if (!service) {
        end = connect.size();
        while (end > slash + 1 && IsBlank(connect[end - 1])) --end;
        std::size_t privilege = end;  // the last word, and in front of it "as"
        while (privilege > slash + 1 && !IsBlank(connect[privilege - 1])) --privilege;
        std::size_t asEnd = privilege;
        while (asEnd > slash + 1 && IsBlank(connect[asEnd - 1])) --asEnd;
        if (asEnd < privilege && asEnd >= slash + 4 && SameWord(connect, asEnd - 2, asEnd, "as") &&
            IsBlank(connect[asEnd - 3])) {
            end = asEnd - 3;
            while (end > slash + 1 && IsBlank(connect[end - 1])) --end;
        }
    }
    const std::size_t begin = slash + 1;
    if (begin == end) return 0;  // "user/@service": the wallet supplies the password
    for (std::size_t i = begin; i < end; ++i) {
        const char c = connect[i];
        if (c == '"') {
            refusal = kQuoteRefusal;
            return -1;
        }
        if (c == '\n' || c == '\r' || c == '\0') {
            refusal = "Connect password refused: it holds a line break or a zero byte, which sqlplus and rman cannot take in a password";
            return -1;
        }
    }
    if (service) {
        insertDoubleQuoteToPassword(connect, result);
        return 0;
    }
    result = connect.substr(0, begin) + '"' + connect.substr(begin, end - begin) + '"' + connect.substr(end);
    return 0;
}

namespace {

#if defined(__SSE2__)
// One bit per blank (IsBlank) of `bytes`.
unsigned BlankBits(__m128i bytes) {
    const __m128i fromTab = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));  // "\t" to "\r" become 0 to 4
    const __m128i control =
        _mm_cmpeq_epi8(_mm_min_epu8(fromTab, _mm_set1_epi8('\r' - '\t')), fromTab);
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))));
}
#endif

// The first blank of data[from, size), or `size`. Words that hold a "/" (paths) make up much
// of RMAN output, and each is walked to its end: 16 bytes at a time where the machine can.
std::size_t NextBlank(const char* data, std::size_t from, std::size_t size) {
    std::size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        const unsigned blanks =
            BlankBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
        if (blanks != 0) return i + static_cast<std::size_t>(__builtin_ctz(blanks));
    }
#endif
    for (; i < size; ++i)
        if (IsBlank(data[i])) return i;
    return size;
}

// The blank-separated word around position `at` of `text`. Walked with local indexes: this
// runs for most words of outputs that can be hundreds of megabytes.
void WordAround(const std::string& text, std::size_t at, std::size_t& begin, std::size_t& end) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t b = at;
    while (b > 0 && !IsBlank(data[b - 1])) --b;
    begin = b;
    end = NextBlank(data, at, size);
}

// The word in front of the one that starts at `begin`: [previousBegin, previousEnd), empty
// when there is none.
void WordBefore(const std::string& text, std::size_t begin, std::size_t& previousBegin,
                std::size_t& previousEnd) {
    const char* const data = text.data();
    std::size_t e = begin;
    while (e > 0 && IsBlank(data[e - 1])) --e;
    std::size_t b = e;
    while (b > 0 && !IsBlank(data[b - 1])) --b;
    previousBegin = b;
    previousEnd = e;
}

// Masks a quoted value whose opening quote is at `open`: up to its closing quote, or to the end
// of the line when there is none. Returns where the scan goes on: past the rest of the word, so
// that no word is walked twice.
std::size_t MaskQuoted(const std::string& text, char* masked, std::size_t open) {
    std::size_t close = open + 1;
    while (close < text.size() && text[close] != '"' && text[close] != '\n') ++close;
    MaskRange(masked, open + 1, close);
    std::size_t from = close;
    while (from < text.size() && !IsBlank(text[from])) ++from;
    return from;
}

// The first "/" of a word at or after `from`, or text.size() when there is none.
// `inSlashWord` tells whether the word that runs into `from` has had its first "/" already; it
// is kept up to date for the next call, which starts right after the "/" returned. Paths fill
// RMAN output, and only the first "/" of each word is looked at.
std::size_t NextWordSlash(const std::string& text, std::size_t from, bool& inSlashWord) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t i = from;
#if defined(__SSE2__)
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        unsigned slashes =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'))));
        const unsigned blanks = BlankBits(bytes);
        unsigned passed = 0;  // the bits of the block up to the last "/" seen
        for (; slashes != 0; slashes &= slashes - 1) {
            const unsigned bit = slashes & (0u - slashes);
            if ((blanks & (bit - 1) & ~passed) != 0) inSlashWord = false;
            if (!inSlashWord) {
                inSlashWord = true;
                return i + static_cast<std::size_t>(__builtin_ctz(bit));
            }
            passed = bit | (bit - 1);
        }
        if ((blanks & ~passed) != 0) inSlashWord = false;
    }
#endif
    for (; i < size; ++i) {
        if (IsBlank(data[i])) {
            inSlashWord = false;
        } else if (data[i] == '/' && !inSlashWord) {
            inSlashWord = true;
            return i;
        }
    }
    return size;
}

// Whether the word in front of the one that starts at `begin` may be "connect", "target",
// "catalog" or "auxiliary": its last character, before ";" and quotes are trimmed, must be
// one that ends them or that is trimmed.
bool MayFollowConnectKeyword(const std::string& text, std::size_t begin) {
    while (begin > 0 && IsBlank(text[begin - 1])) --begin;
    if (begin == 0) return false;
    switch (FoldCase(text[begin - 1])) {
        case 't':  // connect, target
        case 'g':  // catalog
        case 'y':  // auxiliary
        case ';':
        case '"':
        case '\'': return true;
        default: return false;
    }
}

// Masks the password of user/password words that follow "connect", "target", "catalog" or
// "auxiliary". Only the first "/" of each word is looked at; each word and the blanks and word
// in front of it are walked at most once, so the pass is linear.
void MaskConnectPasswords(const std::string& text, char* masked) {
    const char* const data = text.data();
    std::size_t from = 0;
    bool inSlashWord = false;
    for (;;) {
        const std::size_t slash = NextWordSlash(text, from, inSlashWord);
        if (slash >= text.size()) return;
        from = slash + 1;
        std::size_t begin = slash;
        while (begin > 0 && !IsBlank(data[begin - 1])) --begin;
        if (!MayFollowConnectKeyword(text, begin)) continue;
        std::size_t previousBegin, previousEnd;
        WordBefore(text, begin, previousBegin, previousEnd);
        if (Classify(text, previousBegin, previousEnd) != CONNECT_KEYWORD) continue;
        std::size_t userBegin = begin;
        while (userBegin < slash && IsQuote(data[userBegin])) ++userBegin;
        if (slash <= userBegin) continue;
        const std::size_t end = NextBlank(data, slash, text.size());
        if (slash + 1 < end && data[slash + 1] == '"') {
            // A quoted password may hold blanks, "@" and "/". The scan goes on after it, at a
            // blank or the end.
            from = MaskQuoted(text, masked, slash + 1);
            inSlashWord = false;
            continue;
        }
        std::size_t stop = end;
        const std::size_t at = FindLastIn(text, slash + 1, end, '@');
        if (at != std::string::npos) {
            stop = at;
        } else {
            while (stop > slash + 1 && (data[stop - 1] == ';' || IsQuote(data[stop - 1]))) --stop;
        }
        MaskRange(masked, slash + 1, stop);
    }
}

// Whether the "y" or "Y" at `at` can be that of a word "by" (quotes in front, quotes and ";"
// after it): a test of its neighbours that spares looking at every other word with a "y", as
// "copy", "type" and "system" fill RMAN output. A word that is "by" holds one "y", so a word
// whose "y" fails here is not "by".
bool MayEndBy(const std::string& text, std::size_t at) {
    if (at == 0 || FoldCase(text[at - 1]) != 'b') return false;
    if (at >= 2 && !IsBlank(text[at - 2]) && !IsQuote(text[at - 2])) return false;
    if (at + 1 == text.size()) return true;
    const char next = text[at + 1];
    return IsBlank(next) || IsQuote(next) || next == ';';
}

// The next "y" or "Y" at or after `from` that MayEndBy admits, or text.size(). Only a "y"
// right after a "b" (either case) is looked at closer.
std::size_t NextByCandidate(const std::string& text, std::size_t from) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t i = from > 0 ? from : 1;  // a "y" at the very start has no "b" in front
#if defined(__SSE2__)
    const __m128i lowerCase = _mm_set1_epi8(0x20);
    for (; i + 16 <= size; i += 16) {
        const __m128i here =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), lowerCase);
        const __m128i before = _mm_or_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i - 1)), lowerCase);
        const __m128i pairs = _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('y')),
                                            _mm_cmpeq_epi8(before, _mm_set1_epi8('b')));
        for (unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(pairs)); marks != 0;
             marks &= marks - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(marks));
            if (MayEndBy(text, at)) return at;
        }
    }
#endif
    for (; i < size; ++i)
        if (FoldCase(data[i]) == 'y' && MayEndBy(text, i)) return i;
    return size;
}

// Masks the word after "identified by". Only words whose "y" or "Y" passes MayEndBy can be
// "by"; they are walked once each, as above.
void MaskIdentifiedBy(const std::string& text, char* masked) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t hit = NextByCandidate(text, from);
        if (hit >= text.size()) return;
        std::size_t begin, end, previousBegin, previousEnd;
        WordAround(text, hit, begin, end);
        from = end;
        if (Classify(text, begin, end) != BY) continue;
        WordBefore(text, begin, previousBegin, previousEnd);
        if (Classify(text, previousBegin, previousEnd) != IDENTIFIED) continue;
        std::size_t b = end;
        while (b < text.size() && IsBlank(text[b])) ++b;
        if (b < text.size() && text[b] == '"') {
            // A quoted value may hold blanks.
            from = MaskQuoted(text, masked, b);
            continue;
        }
        std::size_t e = b;
        while (e < text.size() && !IsBlank(text[e])) ++e;
        while (b < e && IsQuote(text[b])) ++b;
        while (e > b && (text[e - 1] == ';' || IsQuote(text[e - 1]))) --e;
        MaskRange(masked, b, e);
    }
}

}  // namespace

std::string MaskConnectCredentials(const std::string& text) {
    std::string masked;
    AppendMaskedConnectCredentials(text, masked);
    return masked;
}

void AppendMaskedConnectCredentials(const std::string& text, std::string& out) {
    const std::size_t offset = out.size();
    out.append(text);
    if (text.empty()) return;
    MaskConnectPasswords(text, &out[offset]);
    MaskIdentifiedBy(text, &out[offset]);
}

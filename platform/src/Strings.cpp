#include "platform/Strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdio.h>
#include <stdlib.h>

namespace {

const char kWhiteSpace[] = " \t\r\n\v\f";

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string FXString::FormatV(const char* format, va_list args) {
    if (!format) return std::string();
    // vasprintf grows its buffer as it goes: a long text (whole RMAN runs at the higher log
    // levels) is copied in large pieces, where vsnprintf into a buffer that turns out too small
    // walks it through a 64-byte overflow buffer before the real copy.
    char* text = nullptr;
    va_list copy;
    va_copy(copy, args);
    const int length = ::vasprintf(&text, format, copy);
    va_end(copy);
    if (length < 0) return std::string();
    const std::unique_ptr<char, void (*)(void*)> owner(text, ::free);
    return std::string(text, static_cast<std::size_t>(length));
}

std::string FXString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatV(format, args);
    va_end(args);
    return out;
}

std::size_t FXString::Split(const std::string& text, const std::string& separator,
                            std::vector<std::string>& pieces, bool skipEmpty) {
    pieces.clear();
    if (separator.empty()) {
        if (!(skipEmpty && text.empty())) pieces.push_back(text);
        return pieces.size();
    }
    std::string::size_type start = 0;
    while (true) {
        std::string::size_type pos = text.find(separator, start);
        std::string piece =
            text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        if (!(skipEmpty && piece.empty())) pieces.push_back(piece);
        if (pos == std::string::npos) break;
        start = pos + separator.size();
    }
    return pieces.size();
}

std::string FXString::Trim(const std::string& text, const std::string& characters) {
    std::string::size_type first = text.find_first_not_of(characters);
    if (first == std::string::npos) return std::string();
    std::string::size_type last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

std::string FXString::TrimWhiteSpace(const std::string& text) {
    return Trim(text, std::string(kWhiteSpace));
}

long FXString::FindStringPos(const std::string& text, const std::string& what, std::size_t start,
                             bool caseSensitive) {
    if (start > text.size()) return -1;
    if (caseSensitive) {
        std::string::size_type pos = text.find(what, start);
        return pos == std::string::npos ? -1 : static_cast<long>(pos);
    }
    if (what.size() > text.size() - start) return -1;
    for (std::size_t i = start; i + what.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < what.size() && FoldAscii(text[i + j]) == FoldAscii(what[j])) ++j;
        if (j == what.size()) return static_cast<long>(i);
    }
    return -1;
}

int FXString::Compare(const std::string& a, const std::string& b, bool caseSensitive) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(caseSensitive ? a[i] : FoldAscii(a[i]));
        unsigned char y = static_cast<unsigned char>(caseSensitive ? b[i] : FoldAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool FXString::MatchRightFSCase(const std::string& text, const std::string& tail) {
    // Linux file names are case-sensitive byte strings, so the tail must match exactly.
    return tail.size() <= text.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void trim_both(std::string& text) {
    std::string::size_type last = text.find_last_not_of(kWhiteSpace);
    if (last == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(last + 1);
    text.erase(0, text.find_first_not_of(kWhiteSpace));
}

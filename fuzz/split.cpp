// split and CommandLineToArgv on arbitrary text; the input's first line is the delimiter set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oralib/CmdLineUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    std::string delimiters = eol == std::string::npos ? std::string(" ") : input.substr(0, eol);
    std::string text = eol == std::string::npos ? input : input.substr(eol + 1);
    // Both are C strings to these functions: they end at the first NUL.
    delimiters = std::string(delimiters.c_str());
    text = std::string(text.c_str());

    int count = -1;
    char** argv = CommandLineToArgv(text.c_str(), &count, delimiters.c_str());
    if (argv == nullptr || count < 0) abort();
    std::string rebuilt;
    for (int i = 0; i < count; ++i) {
        if (argv[i] == nullptr || argv[i][0] == '\0') abort();
        if (!delimiters.empty() && std::strpbrk(argv[i], delimiters.c_str()) != nullptr) abort();
        rebuilt += argv[i];
    }
    std::string expected;
    for (char c : text)
        if (delimiters.find(c) == std::string::npos) expected += c;
    if (rebuilt != expected) abort();

    std::vector<char*> out(text.size() / 2 + 1, nullptr);
    const int tokens = split(text.c_str(), out.data(), delimiters.c_str());
    if (tokens != count) abort();
    for (int i = 0; i < tokens; ++i) {
        if (std::strcmp(out[i], argv[i]) != 0) abort();
        free(out[i]);
    }
    free_split_array(count, argv);
    return 0;
}

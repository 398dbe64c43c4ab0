// A registry lookup in a section of 100,000 keys against reading that section's file once.
//
// Writes a section file of KEYS lines "keyN value-N" (as the registry writes them) into a
// temporary registry, then times LOOKUPS lookups through ZUPlatformInfo::getString (keys spread
// over the file, the first, the last and one that is absent) and, as the baseline, the same
// number of plain reads of the file with a count of its lines: the least any lookup in an
// unindexed text file has to do. Every lookup's answer is checked, so a lookup that found
// nothing cannot pass for a fast one. Best of ROUNDS rounds each. Prints the figures and, last,
//   registry-lookup: ratio <lookup time / read time> (target 3)
// Usage: registry-lookup [KEYS [LOOKUPS [ROUNDS]]]   (defaults 100000 50 3)

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads the whole file and counts its lines; -1 when it cannot be read.
long ReadAndCount(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    long lines = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(memchr(p, '\n', text.data() + text.size() - p)));
         ++p) {
        ++lines;
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const long keys = argc > 1 ? atol(argv[1]) : 100000;
    const int lookups = argc > 2 ? atoi(argv[2]) : 50;
    const int rounds = argc > 3 ? atoi(argv[3]) : 3;
    if (keys < 2 || lookups < 1 || rounds < 1) {
        fprintf(stderr, "usage: registry-lookup [KEYS [LOOKUPS [ROUNDS]]]\n");
        return 2;
    }
    const char* tmp = getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/registry-lookup.XXXXXX";
    if (mkdtemp(&root[0]) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    setenv("ZU_REGISTRY_DIR", root.c_str(), 1);
    unsetenv("ZuInstanceName");
    const std::string folder = root + "/Instance001/Big";
    const std::string file = folder + "/.properties";
    if (mkdir((root + "/Instance001").c_str(), 0700) != 0 || mkdir(folder.c_str(), 0700) != 0) {
        perror("mkdir");
        return 1;
    }
    {
        std::string text;
        for (long i = 0; i < keys; ++i) {
            text += "key" + std::to_string(i) + " value-" + std::to_string(i) + "\n";
        }
        FILE* f = fopen(file.c_str(), "we");
        if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
            perror("write");
            return 1;
        }
        printf("registry-lookup: %ld keys, %zu bytes, %d lookups, %d rounds\n", keys, text.size(),
               lookups, rounds);
    }

    // Which keys to ask for, and what each must give ("" for the absent one).
    std::vector<std::pair<std::string, std::string>> asks;
    for (int i = 0; i < lookups; ++i) {
        long k;
        if (i == 0) {
            k = 0;
        } else if (i == 1) {
            k = keys - 1;
        } else if (i == 2) {
            asks.emplace_back("absent", "");
            continue;
        } else {
            k = (static_cast<long>(i) * 7919) % keys;
        }
        asks.emplace_back("key" + std::to_string(k), "value-" + std::to_string(k));
    }

    double bestLookup = 1e30, bestRead = 1e30;
    int failures = 0;
    for (int round = 0; round < rounds && failures == 0; ++round) {
        double start = Now();
        for (const auto& ask : asks) {
            std::string value;
            const bool found = ZUPlatformInfo().getString("Big", ask.first.c_str(), &value) != 0;
            if (found != !ask.second.empty() || value != ask.second) {
                fprintf(stderr, "registry-lookup: %s gave [%s]\n", ask.first.c_str(), value.c_str());
                ++failures;
                break;
            }
        }
        const double lookupTime = Now() - start;
        start = Now();
        for (size_t i = 0; i < asks.size(); ++i) {
            if (ReadAndCount(file) != keys) {
                fprintf(stderr, "registry-lookup: cannot read %s\n", file.c_str());
                ++failures;
                break;
            }
        }
        const double readTime = Now() - start;
        printf("round %d: %zu lookups %.4f s (%.3f ms each), %zu reads %.4f s\n", round + 1,
               asks.size(), lookupTime, lookupTime * 1000 / asks.size(), asks.size(), readTime);
        bestLookup = std::min(bestLookup, lookupTime);
        bestRead = std::min(bestRead, readTime);
    }
    unlink(file.c_str());
    rmdir(folder.c_str());
    rmdir((root + "/Instance001").c_str());
    rmdir(root.c_str());
    if (failures != 0) return 1;
    printf("best: lookups %.4f s, reads %.4f s\n", bestLookup, bestRead);
    printf("registry-lookup: ratio %.2f (target 3)\n", bestLookup / bestRead);
    return 0;
}

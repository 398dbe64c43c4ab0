// Picking Oracle error lines out of large tool output: GetORAPrefixErrors against grep.
//
// Builds 100 MiB of tool output from the real RMAN and SQL*Plus output in the shared test data
// (its lines taken in turn; a synthetic mix when the data is missing), writes it to a temporary
// folder, and measures, best of three each, `grep -c 'ORA-' FILE` and GetORAPrefixErrors over
// the same text with exclusions chosen to drop half of the entries (the work that must stay
// linear however many entries the exclusions remove). Prints the figures and, last,
//   ora-errors: ratio <GetORAPrefixErrors time / grep time> (target 40)
// Usage: ora-errors [MiB]

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "oralib/OraErrors.h"

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::string> CorpusLines() {
    std::vector<std::string> lines;
    const std::string dir = std::string(ORALIB_TESTDATA_DIR) + "/oracle-output";
    DIR* d = opendir(dir.c_str());
    if (d != nullptr) {
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0 && name[2] == '_') names.push_back(name);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            std::ifstream in(dir + "/" + name, std::ios::binary);
            std::string line;
            while (std::getline(in, line)) lines.push_back(line + "\n");
        }
    }
    if (lines.empty()) {
        for (int i = 0; i < 20; ++i) {
            lines.push_back("SQL> select status from v$instance;\n");
            lines.push_back("ERROR at line 1:\n");
            lines.push_back("ORA-0" + std::to_string(1000 + i * 37) + ": synthetic error text for line " +
                            std::to_string(i) + "\n");
            lines.push_back("\n");
        }
    }
    return lines;
}

// The ORA code of an entry ("ORA-01034"), or "" when there is none.
std::string CodeOf(const std::string& line) {
    const std::size_t at = line.find("ORA-");
    if (at == std::string::npos) return "";
    std::size_t end = at + 4;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    return line.substr(at, end - at);
}

double TimeGrep(const std::string& path, std::string& count) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    fflush(stdout);
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execlp("grep", "grep", "-c", "ORA-", path.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    count.clear();
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) count.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    while (!count.empty() && count.back() == '\n') count.pop_back();
    return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? atol(argv[1]) : 100;
    const std::size_t target = static_cast<std::size_t>(mib) * 1024 * 1024;
    const std::vector<std::string> lines = CorpusLines();

    std::string output;
    output.reserve(target + 4096);
    for (std::size_t i = 0; output.size() < target; i = (i + 1) % lines.size()) output += lines[i];

    // Exclusions: the most frequent codes first, until they cover half of the entries.
    std::map<std::string, std::size_t> perCode;
    std::size_t entries = 0;
    for (const std::string& line : lines) {
        const std::string code = CodeOf(line);
        if (code.empty()) continue;
        ++perCode[code];
        ++entries;
    }
    std::vector<std::pair<std::size_t, std::string>> byCount;
    for (const auto& pc : perCode) byCount.emplace_back(pc.second, pc.first);
    std::sort(byCount.rbegin(), byCount.rend());
    std::vector<std::string> exclusions;
    std::size_t covered = 0;
    for (const auto& bc : byCount) {
        if (covered * 2 >= entries) break;
        exclusions.push_back(bc.second + ":");
        covered += bc.first;
    }

    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/ora-errors-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
        perror("mkdtemp");
        return 2;
    }
    const std::string path = dir + "/output.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << output;
        if (!out) {
            fprintf(stderr, "ora-errors: cannot write %s\n", path.c_str());
            return 2;
        }
    }

    double grepBest = 1e9;
    std::string grepCount;
    for (int i = 0; i < 3; ++i) grepBest = std::min(grepBest, TimeGrep(path, grepCount));
    unlink(path.c_str());
    rmdir(dir.c_str());

    double best = 1e9;
    std::size_t kept = 0;
    std::size_t all = 0;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> errors;
        const double start = Now();
        GetORAPrefixErrors(output, errors, false, &exclusions);
        best = std::min(best, Now() - start);
        kept = errors.size();
    }
    {
        std::vector<std::string> errors;
        GetORAPrefixErrors(output, errors, false, nullptr);
        all = errors.size();
    }
    double joinedBest = 1e9;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> errors;
        const double start = Now();
        GetORAPrefixErrors(output, errors, true, &exclusions);
        joinedBest = std::min(joinedBest, Now() - start);
    }

    printf("ora-errors: %.1f MiB of tool output, %zu exclusion fragment(s): %zu of %zu entries kept\n",
           static_cast<double>(output.size()) / (1024.0 * 1024.0), exclusions.size(), kept, all);
    printf("ora-errors: grep -c 'ORA-': %.3f s (%s lines)\n", grepBest, grepCount.c_str());
    printf("ora-errors: GetORAPrefixErrors: %.3f s listed, %.3f s joined\n", best, joinedBest);
    printf("ora-errors: ratio %.2f (target 40)\n", std::max(best, joinedBest) / grepBest);
    return 0;
}

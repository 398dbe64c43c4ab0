// Parsing a large RMAN log: RMANLogParser::Parse against grep over the same file.
//
// Generates a 512 MiB RMAN log of about 5,000 runs in a temporary folder, then measures, best of
// three each, `grep -c -E 'RMAN-|ORA-' FILE` and Parse of the file in a forked child (whose peak
// resident memory the kernel reports at its exit), once with the structured writer at level 0
// and once at its default level 10, where every attempt is masked and written to a log file.
// Prints the figures and, as its last line,
//   rman-parse: ratio <Parse time at level 0 / grep time> (target 5)
// Exits 1 when the peak memory exceeds 2.5 times the file size; the level-10 run is reported
// against its target of twice the level-0 run. Usage: rman-parse [MiB]
//
// The runs are made of real RMAN output: the lines of the RMAN logs in the shared test data
// (without their banners and closing lines), taken in turn, so the share of lines that grep
// matches is that of real logs. Without the test data a synthetic run stands in (its few error
// lines make grep's work far lighter, which the printed source makes visible).

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <ftw.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "oralib/RMANLogParser.h"
#include "platform/Log.h"
#include "platform/Registry.h"

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// One RMAN run of roughly `bytes` bytes: banner, commands, channel and piece lines, and for some
// runs an error stack; closed by RMAN's closing line except for the last run.
std::string MakeRun(int index, std::size_t bytes, bool failed, bool closed) {
    std::string run;
    run.reserve(bytes + 4096);
    char line[512];
    snprintf(line, sizeof(line),
             "Recovery Manager: Release 19.0.0.0.0 - Production on Wed Nov 3 05:21:%02d 2021\n"
             "Version 19.12.0.0.0\n\n"
             "Copyright (c) 1982, 2019, Oracle and/or its affiliates.  All rights reserved.\n\n"
             "connected to target database: DC%d (DBID=1754213578)\n\n"
             "RMAN> run {\n2> allocate channel ch1 type 'sbt_tape';\n3> backup database;\n4> }\n"
             "using target database control file instead of recovery catalog\n"
             "allocated channel: ch1\nchannel ch1: SID=57 device type=SBT_TAPE\n",
             index % 60, index);
    run += line;
    int file = 0;
    while (run.size() < bytes) {
        snprintf(line, sizeof(line),
                 "channel ch1: starting full datafile backup set\n"
                 "channel ch1: specifying datafile(s) in backup set\n"
                 "input datafile file number=%05d name=/u01/app/oracle/oradata/DC1/datafile/o1_mf_users_%08d_.dbf\n"
                 "channel ch1: starting piece 1 at 03-NOV-21\n"
                 "channel ch1: finished piece 1 at 03-NOV-21\n"
                 "piece handle=2a_%d_DC1_%08x_1_1 tag=TAG20211103T052146 comment=API Version 2.0,MMS Version 11.0\n"
                 "channel ch1: backup set complete, elapsed time: 00:00:%02d\n",
                 file % 100000, file, index, file, file % 60);
        run += line;
        if (failed && file % 50 == 7) {
            run += "RMAN-03009: failure of backup command on ch1 channel at 11/03/2021 05:22:10\n"
                   "ORA-19506: failed to create sequential file, name=\"x\", parms=\"\"\n";
        }
        ++file;
    }
    if (failed) {
        run += "RMAN-00571: ===========================================================\n"
               "RMAN-00569: =============== ERROR MESSAGE STACK FOLLOWS ===============\n"
               "RMAN-00571: ===========================================================\n"
               "RMAN-03009: failure of backup command on ch1 channel at 11/03/2021 05:22:10\n"
               "ORA-19506: failed to create sequential file, name=\"x\", parms=\"\"\n"
               "ORA-27028: skgfqcre: sbtbackup returned error\n"
               "ORA-19511: Error received from media manager layer, error text:\n"
               "   Unable to contact the client\n";
    }
    run += "\nRMAN> exit\n\n";
    if (closed) run += "Recovery Manager complete.\n";
    return run;
}

// The body lines of the real RMAN logs in the test data, banners and closing lines left out.
std::vector<std::string> CorpusLines() {
    std::vector<std::string> lines;
#ifdef ORALIB_TESTDATA_DIR
    const std::string dir = std::string(ORALIB_TESTDATA_DIR) + "/oracle-output";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return lines;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 8 && name[2] == '_' && name.compare(3, 5, "rman-") == 0) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            if (line.find("Recovery Manager") == std::string::npos) lines.push_back(line + "\n");
    }
#endif
    return lines;
}

// A run of about `bytes` bytes made of the corpus lines from `next` on (cycling).
std::string CorpusRun(const std::vector<std::string>& lines, std::size_t& next, int index, std::size_t bytes,
                      bool closed) {
    char banner[160];
    snprintf(banner, sizeof(banner),
             "Recovery Manager: Release 19.0.0.0.0 - Production on Wed Nov 3 05:21:%02d 2021\n", index % 60);
    std::string run = banner;
    run.reserve(bytes + 4096);
    while (run.size() < bytes) {
        run += lines[next];
        next = (next + 1) % lines.size();
    }
    if (!closed) {
        run += "RMAN-03009: failure of backup command on ch1 channel at 11/03/2021 05:22:10\n"
               "ORA-19506: failed to create sequential file, name=\"x\", parms=\"\"\n"
               "ORA-27028: skgfqcre: sbtbackup returned error\n"
               "ORA-19511: Error received from media manager layer, error text:\n";
    }
    run += "\nRMAN> exit\n\n";
    if (closed) run += "Recovery Manager complete.\n";
    return run;
}

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the child
    long maxRssKiB = 0;
    std::string output;
    int status = -1;
};

// Runs `body` in a forked child whose stdout is captured; times the child from fork to reap.
template <typename Body>
Measure InChild(Body body) {
    Measure m;
    int fds[2];
    if (pipe(fds) != 0) return m;
    fflush(stdout);  // the child must not repeat what the parent has buffered
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        body();
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) m.output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    struct rusage usage;
    memset(&usage, 0, sizeof(usage));
    int status = 0;
    wait4(pid, &status, 0, &usage);
    m.seconds = Now() - start;
    m.maxRssKiB = usage.ru_maxrss;
    m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

struct ParseFigures {
    bool ok = false;
    double seconds = 1e9;
    double cpuSeconds = 1e9;  // of the whole child, reading the file included
    long rssKiB = 0;
    long long logBytes = 0;
    std::string result;
};

long long RemoveLogs(const std::string& logDir, bool remove = true) {
    long long bytes = 0;
    DIR* d = opendir(logDir.c_str());
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string file = logDir + "/" + e->d_name;
        struct stat st;
        if (stat(file.c_str(), &st) == 0) bytes += st.st_size;
        if (remove) unlink(file.c_str());
    }
    closedir(d);
    if (remove) rmdir(logDir.c_str());
    return bytes;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveTree(const std::string& root) { nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

// One Parse run of `path` in a forked child with the structured writer at `level`; with `logDir`
// the child's registry points the log there (emptied before the run). Keeps the best figures.
bool ParseOnce(const std::string& path, int level, const std::string& logDir, ParseFigures& figures) {
    if (!logDir.empty()) {
        RemoveLogs(logDir);
        mkdir(logDir.c_str(), 0700);
    }
    Measure m = InChild([&] {
        if (!logDir.empty()) {
            const std::string registry = logDir + "/../registry";
            mkdir(registry.c_str(), 0700);
            setenv("ZU_REGISTRY_DIR", registry.c_str(), 1);
            ZUPlatformInfo info;
            if (info.setRegString("EventManager", "dEVLOGDIR", logDir.c_str()) != ZU_REG_OK) _exit(3);
        }
        g_ptrLogWriter.reset(new ZuLogWriter(level));
        RMANLogParser parser;
        const double start = Now();
        CQiError error = parser.Parse(path);
        const double seconds = Now() - start;
        printf("%.6f %zu %s %s\n", seconds, parser.m_attempts.size(),
               parser.m_knownIssues.empty() ? "none" : OraErrorCaseName(parser.m_knownIssues.back()),
               error.Success() ? "ok" : error.AsString().c_str());
        fflush(stdout);
        _exit(error.Success() ? 0 : 1);
    });
    double seconds = 0;
    char attempts[32] = {0}, cls[64] = {0}, state[256] = {0};
    if (m.status != 0 || sscanf(m.output.c_str(), "%lf %31s %63s %255s", &seconds, attempts, cls, state) != 4) {
        printf("rman-parse: parse at writer level %d failed: %s\n", level, m.output.c_str());
        return false;
    }
    if (seconds < figures.seconds) figures.seconds = seconds;
    if (m.cpuSeconds < figures.cpuSeconds) figures.cpuSeconds = m.cpuSeconds;
    if (m.maxRssKiB > figures.rssKiB) figures.rssKiB = m.maxRssKiB;
    figures.result = std::string(attempts) + " attempts, " + cls;
    if (!logDir.empty()) figures.logBytes = RemoveLogs(logDir, false);
    figures.ok = true;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? atol(argv[1]) : 512;
    const std::size_t target = static_cast<std::size_t>(mib) * 1024 * 1024;
    const int runs = 5000;

    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/rman-parse-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
        perror("mkdtemp");
        return 2;
    }
    const std::string path = dir + "/big-rman.log";
    std::string source;
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            perror("open");
            return 2;
        }
        const std::size_t perRun = target / runs;
        const std::vector<std::string> corpus = CorpusLines();
        std::size_t next = 0;
        std::vector<std::string> variants;
        if (corpus.empty())
            for (int v = 0; v < 4; ++v) variants.push_back(MakeRun(v, perRun, v == 3, true));
        std::size_t written = 0;
        for (int i = 0; i < runs - 1; ++i) {
            const std::string run = corpus.empty() ? variants[static_cast<std::size_t>(i) % variants.size()]
                                                   : CorpusRun(corpus, next, i, perRun, true);
            if (!WriteAll(fd, run)) return 2;
            written += run.size();
        }
        // The last run fails and is cut off: what the parser must classify.
        const std::size_t lastBytes = target > written ? target - written : perRun;
        const std::string last = corpus.empty() ? MakeRun(runs, lastBytes, true, false)
                                                : CorpusRun(corpus, next, runs, lastBytes, false);
        if (!WriteAll(fd, last)) return 2;
        source = corpus.empty() ? "synthetic runs (test data not found)"
                                : "runs of real RMAN output lines from the test data";
        close(fd);
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 2;
    const double fileMiB = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
    printf("rman-parse: file %.1f MiB, %d runs, %s\n", fileMiB, runs, source.c_str());

    // Read it once so both measures start from the page cache.
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[1 << 16];
        while (fd >= 0 && read(fd, buffer, sizeof(buffer)) > 0) {
        }
        if (fd >= 0) close(fd);
    }

    double grepBest = 1e9;
    std::string grepCount;
    for (int i = 0; i < 3; ++i) {
        Measure m = InChild([&] {
            execlp("grep", "grep", "-c", "-E", "RMAN-|ORA-", path.c_str(), (char*)nullptr);
        });
        if (m.seconds < grepBest) grepBest = m.seconds;
        grepCount = m.output;
    }
    while (!grepCount.empty() && grepCount.back() == '\n') grepCount.pop_back();
    printf("rman-parse: grep -c -E 'RMAN-|ORA-': %.3f s (%s lines)\n", grepBest, grepCount.c_str());

    // Quiet: the writer at level 0, where only the error stack is logged. Default: the writer's
    // default level 10, where every attempt is logged, masked, into a real log file.
    const std::string logDir = dir + "/log";
    // Best of three each, taken in turn so that both see the same load of a shared machine.
    ParseFigures quiet;
    ParseFigures loud;
    for (int i = 0; i < 3; ++i)
        if (!ParseOnce(path, 0, "", quiet) || !ParseOnce(path, 10, logDir, loud)) {
            quiet.ok = loud.ok = false;
            break;
        }
    if (getenv("RMAN_PARSE_KEEP") == nullptr) {
        unlink(path.c_str());
        RemoveLogs(logDir);
        RemoveTree(dir + "/registry");
        rmdir(dir.c_str());
    } else {
        printf("rman-parse: kept %s\n", path.c_str());
    }
    if (!quiet.ok || !loud.ok) return 1;

    const double rssRatio = (static_cast<double>(quiet.rssKiB) / 1024.0) / fileMiB;
    printf("rman-parse: Parse, writer level 0: %.3f s, cpu %.3f s (%s)\n", quiet.seconds, quiet.cpuSeconds,
           quiet.result.c_str());
    // Reported, not enforced: on a shared machine the wall-clock figure of a run that writes
    // half a gigabyte of log swings with other work; the cpu figure is the steadier one.
    printf("rman-parse: Parse, writer level 10: %.3f s, cpu %.3f s (%s; %.1f MiB logged) = %.2f x level 0, "
           "cpu %.2f x (target 2)%s\n",
           loud.seconds, loud.cpuSeconds, loud.result.c_str(), static_cast<double>(loud.logBytes) / (1024.0 * 1024.0),
           loud.seconds / quiet.seconds, loud.cpuSeconds / quiet.cpuSeconds,
           loud.seconds <= 2 * quiet.seconds ? "" : " MISSED");
    printf("rman-parse: peak resident memory %.1f MiB = %.2f x file size (target 2.5)%s\n",
           static_cast<double>(quiet.rssKiB) / 1024.0, rssRatio, rssRatio <= 2.5 ? "" : " MISSED");
    printf("rman-parse: ratio %.2f (target 5)\n", quiet.seconds / grepBest);
    return rssRatio <= 2.5 ? 0 : 1;
}

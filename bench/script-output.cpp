// Script output throughput: BYTES (default 256 MiB) of sqlplus output collected through
// OraLibExecuteSQLScript, against the same oracle-sim run with the same input whose output a
// shell pipes to /dev/null (through cat), in the same run.
//
// Runs as root: the library starts the tool under an Oracle OS user, which is root itself unless
// ORALIB_BENCH_USER names another existing user (the generated Oracle home is then given to that
// user). Builds, in a temporary folder, a registry (Base/dBASEHOME for the library path) and an
// Oracle home whose bin/sqlplus is oracle-sim, serving a database that adds BYTES of filler rows
// to the answer of the one query. Measures, best of five each after one warm-up, the shell
// baseline and the library call, at the diagnostic level of a production agent (1, set with
// ZuSetDebugLevel: the per-read and whole-output lines of level 2 are not formatted), and once
// more at level 10 for information, and the page faults one library run took (each fresh page
// of output costs one; huge pages make them few). Peak resident memory of this process must stay within 2.5
// times the output size. Prints the figures and, last,
//   script-output: ratio <library time / shell time> (target 1.5)
// Usage: script-output [BYTES [--no-verbose]]   (--no-verbose: skip the level-10 run)
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "oralib/AgentContext.h"
#include "oralib/ScriptExec.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Registry.h"

namespace {

const char kScript[] = "set heading off;\nselect 'STATUS=OPEN;' FROM DUAL;\nquit;\n";
const char kConnect[] = "/ as sysdba ";
const int kRounds = 5;

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool Fail(const std::string& what) {
    fprintf(stderr, "script-output: %s\n", what.c_str());
    return false;
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return Fail("cannot write " + path);
    const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return (fclose(f) == 0 && ok && chmod(path.c_str(), mode) == 0) || Fail("cannot write " + path);
}

bool Copy(const std::string& from, const std::string& to) {
    std::string data;
    FILE* in = fopen(from.c_str(), "rb");
    if (!in) return Fail("cannot read " + from);
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) data.append(buf, n);
    fclose(in);
    return WriteFile(to, data, 0755);
}

int RunShell(const std::string& command) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CPU seconds (user and system) of this process, or of its reaped children.
double CpuSeconds(int who) {
    rusage usage;
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Page faults this process took so far (each fresh page the output lands on costs one).
long MinorFaults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

long PeakKiB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long long bytes = argc > 1 ? strtoull(argv[1], nullptr, 10) : 256ULL << 20;
    if (geteuid() != 0) {
        Fail("must run as root (the tool is started under the Oracle OS user)");
        return 1;
    }
    const char* userEnv = getenv("ORALIB_BENCH_USER");
    const std::string user = userEnv && *userEnv ? userEnv : "root";
    passwd* pw = getpwnam(user.c_str());
    if (!pw) return Fail("no such user: " + user), 1;

    char tmpl[] = "/tmp/script-output-XXXXXX";
    if (!mkdtemp(tmpl)) return Fail("mkdtemp failed"), 1;
    const std::string root = tmpl;
    chmod(root.c_str(), 0755);
    const std::string registry = root + "/registry";
    const std::string home = root + "/home";
    const std::string base = root + "/base";
    setenv("ZU_REGISTRY_DIR", registry.c_str(), 1);
    ZUPlatformInfo info;
    bool ok = !CQiDirectory::Create(registry, true).IsError() && !CQiDirectory::Create(base, true).IsError() &&
              !CQiDirectory::Create(home + "/bin", true).IsError() &&
              !CQiDirectory::Create(home + "/sim", true).IsError() &&
              info.setRegString("Base", "dBASEHOME", base.c_str()) == 0;
    if (!ok) return Fail("cannot set up " + root), 1;
    const std::string sim = std::string(ORALIB_BINARY_DIR) + "/tools/oracle-sim";
    ok = Copy(sim, home + "/bin/sqlplus") && WriteFile(home + "/bin/oracle", "", 0750) &&
         WriteFile(home + "/sim/ORCL.state",
                   "open_state OPEN\noutput_bytes " + std::to_string(bytes) + "\n", 0644);
    const std::string input = std::string("\n\n\nconnect ") + kConnect +
                              ";\n\n\nset linesize 1000;\nset heading on;\n" + kScript;
    ok = ok && WriteFile(root + "/input", input + std::string(1, '\0'), 0644);
    if (!ok) return 1;
    for (const char* path : {"", "/bin", "/bin/sqlplus", "/bin/oracle", "/sim", "/sim/ORCL.state"}) {
        if (chown((home + path).c_str(), pw->pw_uid, pw->pw_gid) != 0) return Fail("chown failed"), 1;
    }

    // The baseline: the same program, environment and input, its output piped by the shell to
    // a reader that sends it to /dev/null. (Sent to /dev/null directly, no byte would travel:
    // the tool's writes would cost nothing, and the figure would say nothing about collecting.)
    const std::string shell = "ORACLE_HOME='" + home + "' ORACLE_SID=ORCL '" + home +
                              "/bin/sqlplus' /NOLOG < '" + root + "/input' 2>&1 | cat > /dev/null";

    char* sidText = strdup("ORCL");
    char* homeText = strdup(home.c_str());
    char* userText = strdup(user.c_str());
    char* tnsText = strdup("");
    char* connectText = strdup(kConnect);
    char firstErr[ORA_FIRST_ERR_SIZE] = {};
    EvEvent* event = new EvEvent();
    OraAgentContext_t ctx(event, sidText, homeText, userText, tnsText, firstErr, connectText);

    size_t outputSize = 0;
    long libraryFaults = 0;
    auto library = [&]() {
        std::string script = kScript;
        std::string output;
        const long faults = MinorFaults();
        const double start = Now();
        const int rc = OraLibExecuteSQLScript(&ctx, script, output, nullptr, false);
        const double took = Now() - start;
        libraryFaults = MinorFaults() - faults;
        outputSize = output.size();
        if (rc != 0 || output.size() < bytes || output.find("STATUS=OPEN;") == std::string::npos) {
            Fail("the library run failed (result " + std::to_string(rc) + ", " +
                 std::to_string(output.size()) + " bytes, first error: " + firstErr + ")");
            return -1.0;
        }
        return took;
    };
    auto baseline = [&]() {
        const double start = Now();
        if (RunShell(shell) != 0) {
            Fail("the shell run failed");
            return -1.0;
        }
        return Now() - start;
    };

    ZuSetDebugLevel(1);
    double bestShell = 1e9, bestLibrary = 1e9;
    double shellCpu = 0, libraryCpu = 0;
    if (baseline() < 0 || library() < 0) return 1;
    for (int i = 0; i < kRounds; ++i) {
        double cpu = CpuSeconds(RUSAGE_CHILDREN);
        const double s = baseline();
        shellCpu += CpuSeconds(RUSAGE_CHILDREN) - cpu;
        cpu = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN);
        const double l = library();
        libraryCpu += CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN) - cpu;
        if (s < 0 || l < 0) return 1;
        bestShell = std::min(bestShell, s);
        bestLibrary = std::min(bestLibrary, l);
    }
    const long peakKiB = PeakKiB();
    const long faultsAtLevel1 = libraryFaults;
    const double peakRatio = static_cast<double>(peakKiB) * 1024.0 / static_cast<double>(outputSize);

    ZuSetDebugLevel(10);
    const bool skipVerbose = argc > 2 && std::strcmp(argv[2], "--no-verbose") == 0;
    const double verbose = skipVerbose ? -1.0 : library();

    printf("output: %zu bytes per run\n", outputSize);
    printf("shell to /dev/null:          %.3f s (best of 5)\n", bestShell);
    printf("OraLibExecuteSQLScript:      %.3f s (best of 5, diagnostic level 1)\n", bestLibrary);
    printf("CPU per run (tool included):  shell %.3f s, library %.3f s (mean of %d)\n",
           shellCpu / kRounds, libraryCpu / kRounds, kRounds);
    printf("page faults per library run:  %ld (last run at level 1)\n", faultsAtLevel1);
    if (verbose >= 0) printf("  at diagnostic level 10:    %.3f s (one run, not part of the ratio)\n", verbose);
    printf("peak resident memory:        %.1f MiB = %.2f x output (limit 2.5, level 1)\n",
           static_cast<double>(peakKiB) / 1024.0, peakRatio);

    delete event;
    for (char* text : {sidText, homeText, userText, tnsText, connectText}) free(text);
    RunShell("rm -rf '" + root + "'");
    const double ratio = bestLibrary / bestShell;
    printf("script-output: ratio %.2f (target 1.5)\n", ratio);
    return peakRatio <= 2.5 ? 0 : 1;
}

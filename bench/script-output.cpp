// Script output throughput: BYTES (default 256 MiB) of sqlplus output collected through
// OraLibExecuteSQLScript, against two other ways of collecting the same output of the same
// oracle-sim run with the same input, measured in the same run:
//   floor  a plain read loop (fork, exec, read until the end) into fresh memory of the final
//          size, with nothing else: what any API that hands back the whole output pays at
//          least, the kernel's zeroing of every fresh page included;
//   peer   Python's subprocess.run(..., input=..., capture_output=True), timed inside Python.
//
// Runs as root: the library starts the tool under an Oracle OS user, which is root itself unless
// ORALIB_BENCH_USER names another existing user (the generated Oracle home is then given to that
// user). Builds, in a temporary folder, a registry (Base/dBASEHOME for the library path) and an
// Oracle home whose bin/sqlplus is oracle-sim, serving a database that adds BYTES of filler rows
// to the answer of the one query. Measures, best of five each after one warm-up, the floor, the
// peer and the library call, at the diagnostic level of a production agent (1, set with
// ZuSetDebugLevel: the per-read and whole-output lines of level 2 are not formatted), and once
// more at level 10 for information, and the page faults one library run took (each fresh page
// of output costs one; huge pages make them few). Peak resident memory of this process must
// stay within 2.5 times the output size. Prints the figures, then
//   script-output: peer ratio <library time / peer time>
// and, last,
//   script-output: ratio <library time / floor time> (target 1.3)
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
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

// The floor: the tool started with the input file on its standard input and both output
// streams on one pipe, read until its end into `size` bytes of memory that nothing touched
// before. Returns the seconds from the fork to the reaped exit, -1 on failure (also when the
// output is not exactly `size` bytes).
double Floor(const std::string& tool, const std::vector<std::string>& env, const std::string& input,
             size_t size) {
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char arg0[] = "sqlplus", arg1[] = "/NOLOG";
    char* args[] = {arg0, arg1, nullptr};
    const double start = Now();
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) _exit(126);
        close(in);
        close(fds[0]);
        close(fds[1]);
        execve(tool.c_str(), args, envp.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char* buffer = static_cast<char*>(malloc(size));
    size_t used = 0;
    bool ok = buffer != nullptr;
    while (ok) {
        char spare[1];
        const ssize_t n = used < size ? read(fds[0], buffer + used, size - used) : read(fds[0], spare, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || used == size) {
            ok = n == 0;
            break;
        }
        used += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    const bool reaped = waitpid(pid, &status, 0) == pid;
    const double took = Now() - start;
    free(buffer);
    if (!ok || !reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || used != size) {
        Fail("the floor run failed (" + std::to_string(used) + " of " + std::to_string(size) + " bytes)");
        return -1;
    }
    return took;
}

// The peer: Python's subprocess.run with capture_output, timed inside the interpreter so that
// its start-up does not count. Returns the seconds, -1 on failure.
double Peer(const std::string& python, const std::string& tool, const std::string& home,
            const std::string& input, size_t size) {
    static const char kProgram[] =
        "import os, subprocess, sys, time\n"
        "tool, inp, home = sys.argv[1:4]\n"
        "data = open(inp, 'rb').read()\n"
        "env = dict(os.environ, ORACLE_HOME=home, ORACLE_SID='ORCL')\n"
        "start = time.perf_counter()\n"
        "r = subprocess.run([tool, '/NOLOG'], input=data, capture_output=True, env=env)\n"
        "took = time.perf_counter() - start\n"
        "print(took, len(r.stdout) + len(r.stderr), r.returncode)\n";
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(fds[1], 1) < 0) _exit(126);
        close(fds[0]);
        close(fds[1]);
        execlp(python.c_str(), python.c_str(), "-c", kProgram, tool.c_str(), input.c_str(), home.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string answer;
    char chunk[256];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail("the peer run failed (" + python + " exit status " + std::to_string(status) + ")");
        return -1;
    }
    double took = -1;
    unsigned long long got = 0;
    int rc = -1;
    if (sscanf(answer.c_str(), "%lf %llu %d", &took, &got, &rc) != 3 || rc != 0 || got != size) {
        Fail("the peer run failed: " + answer);
        return -1;
    }
    return took;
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
    // The same input the library writes: it turns substitution off before its connect block.
    const std::string input = std::string("set define off\n\n\n\nconnect ") + kConnect +
                              ";\n\n\nset linesize 1000;\nset heading on;\n" + kScript;
    ok = ok && WriteFile(root + "/input", input + std::string(1, '\0'), 0644);
    if (!ok) return 1;
    for (const char* path : {"", "/bin", "/bin/sqlplus", "/bin/oracle", "/sim", "/sim/ORCL.state"}) {
        if (chown((home + path).c_str(), pw->pw_uid, pw->pw_gid) != 0) return Fail("chown failed"), 1;
    }

    const std::string tool = home + "/bin/sqlplus";
    const std::string inputPath = root + "/input";
    std::vector<std::string> floorEnv = {"ORACLE_HOME=" + home, "ORACLE_SID=ORCL"};
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "ORACLE_HOME=", 12) != 0 && strncmp(*e, "ORACLE_SID=", 11) != 0) floorEnv.push_back(*e);
    const char* pythonEnv = getenv("ORALIB_BENCH_PYTHON");
    const std::string python = pythonEnv && *pythonEnv ? pythonEnv : "python3";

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
    ZuSetDebugLevel(1);
    // The warm-up library run fixes the output size the floor's memory is made for.
    if (library() < 0) return 1;
    const size_t size = outputSize;
    if (Floor(tool, floorEnv, inputPath, size) < 0 || Peer(python, tool, home, inputPath, size) < 0) return 1;
    double bestFloor = 1e9, bestPeer = 1e9, bestLibrary = 1e9;
    // CPU seconds of this process and its reaped children (the tool, Python), for each way:
    // on a busy machine a better guide than the wall-clock times, which include waiting.
    double floorCpu = 0, peerCpu = 0, libraryCpu = 0;
    auto cpuNow = [] { return CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN); };
    for (int i = 0; i < kRounds; ++i) {
        double cpu = cpuNow();
        const double f = Floor(tool, floorEnv, inputPath, size);
        floorCpu += cpuNow() - cpu;
        cpu = cpuNow();
        const double p = Peer(python, tool, home, inputPath, size);
        peerCpu += cpuNow() - cpu;
        cpu = cpuNow();
        const double l = library();
        libraryCpu += cpuNow() - cpu;
        if (f < 0 || p < 0 || l < 0) return 1;
        bestFloor = std::min(bestFloor, f);
        bestPeer = std::min(bestPeer, p);
        bestLibrary = std::min(bestLibrary, l);
    }
    const long peakKiB = PeakKiB();
    const long faultsAtLevel1 = libraryFaults;
    const double peakRatio = static_cast<double>(peakKiB) * 1024.0 / static_cast<double>(outputSize);

    ZuSetDebugLevel(10);
    const bool skipVerbose = argc > 2 && std::strcmp(argv[2], "--no-verbose") == 0;
    const double verbose = skipVerbose ? -1.0 : library();

    printf("output: %zu bytes per run\n", outputSize);
    printf("floor (read loop, fresh memory): %.3f s (best of %d)\n", bestFloor, kRounds);
    printf("peer (%s subprocess.run):  %.3f s (best of %d, capture_output=True)\n", python.c_str(), bestPeer,
           kRounds);
    printf("OraLibExecuteSQLScript:          %.3f s (best of %d, diagnostic level 1)\n", bestLibrary, kRounds);
    printf("CPU per run, tool included (mean of %d): floor %.3f s, peer %.3f s, library %.3f s\n", kRounds,
           floorCpu / kRounds, peerCpu / kRounds, libraryCpu / kRounds);
    printf("page faults per library run:     %ld (last run at level 1)\n", faultsAtLevel1);
    if (verbose >= 0) printf("  at diagnostic level 10:        %.3f s (one run, not part of the ratio)\n", verbose);
    printf("peak resident memory:            %.1f MiB = %.2f x output (limit 2.5, level 1)\n",
           static_cast<double>(peakKiB) / 1024.0, peakRatio);

    delete event;
    for (char* text : {sidText, homeText, userText, tnsText, connectText}) free(text);
    RunShell("rm -rf '" + root + "'");
    printf("script-output: peer ratio %.2f\n", bestLibrary / bestPeer);
    printf("script-output: ratio %.2f (target 1.3)\n", bestLibrary / bestFloor);
    return peakRatio <= 2.5 ? 0 : 1;
}

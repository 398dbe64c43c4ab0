// Emptying a directory tree: CleanupDir against `rm -rf` of an identical tree.
//
// Builds two identical trees of FILES files spread over FOLDERS folders (small files with a
// little content, as a backup's scratch area holds) in a temporary folder beside the system's
// temporary files, then measures `rm -rf` of one and CleanupDir of the other, two rounds
// with fresh trees, and takes the best time of each. Checks after every CleanupDir that the top
// folder is left and empty (a benchmark of a removal that removed nothing would be worthless).
// Prints the figures and, last,
//   cleanup-dir: ratio <CleanupDir time / rm -rf time> (target 1.3)
// Usage: cleanup-dir [FILES [FOLDERS [ROUNDS]]]   (defaults 100000 1000 2)

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "oralib/DirUtils.h"

extern char** environ;

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool BuildTree(const std::string& top, long files, long folders) {
    if (mkdir(top.c_str(), 0755) != 0) return false;
    const int topFd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (topFd < 0) return false;
    const long perFolder = (files + folders - 1) / folders;
    long made = 0;
    for (long f = 0; f < folders && made < files; ++f) {
        const std::string folder = "folder" + std::to_string(f);
        if (mkdirat(topFd, folder.c_str(), 0755) != 0) return false;
        const int dirFd = openat(topFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return false;
        for (long i = 0; i < perFolder && made < files; ++i, ++made) {
            const std::string name = "piece_" + std::to_string(i) + ".dat";
            const int fd = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            const bool ok = write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size());
            close(fd);
            if (!ok) return false;
        }
        close(dirFd);
    }
    close(topFd);
    return true;
}

bool IsEmptyDir(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return false;
    int count = 0;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") ++count;
    }
    closedir(d);
    return count == 0;
}

double TimeRm(const std::string& path) {
    char rm[] = "rm";
    char rf[] = "-rf";
    std::string target = path;
    char* argv[] = {rm, rf, &target[0], nullptr};
    const double start = Now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rm", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return Now() - start;
}

double TimeCleanupDir(const std::string& path) {
    const double start = Now();
    if (CleanupDir(path.c_str(), nullptr) != 0) return -1;
    const double elapsed = Now() - start;
    if (!IsEmptyDir(path)) return -1;
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const long files = argc > 1 ? atol(argv[1]) : 100000;
    const long folders = argc > 2 ? atol(argv[2]) : 1000;
    const int rounds = argc > 3 ? atoi(argv[3]) : 2;
    if (files < 1 || folders < 1 || rounds < 1) {
        fprintf(stderr, "usage: cleanup-dir [FILES [FOLDERS [ROUNDS]]]\n");
        return 2;
    }

    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cleanup-dir.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::string base = pattern;
    printf("cleanup-dir: %ld files in %ld folders, %d rounds, under %s\n", files, folders, rounds,
           base.c_str());

    double bestRm = 1e30, bestCleanup = 1e30;
    int failures = 0;
    for (int round = 0; round < rounds && failures == 0; ++round) {
        const std::string a = base + "/rm" + std::to_string(round);
        const std::string b = base + "/cleanup" + std::to_string(round);
        if (!BuildTree(a, files, folders) || !BuildTree(b, files, folders)) {
            fprintf(stderr, "cleanup-dir: cannot build the trees under %s\n", base.c_str());
            ++failures;
            break;
        }
        // Alternate the order so that neither side always runs on a warmer cache.
        double rmTime, cleanupTime;
        if (round % 2 == 0) {
            rmTime = TimeRm(a);
            cleanupTime = TimeCleanupDir(b);
        } else {
            cleanupTime = TimeCleanupDir(b);
            rmTime = TimeRm(a);
        }
        if (rmTime < 0 || cleanupTime < 0) {
            fprintf(stderr, "cleanup-dir: a removal failed (rm %.3f, CleanupDir %.3f)\n", rmTime,
                    cleanupTime);
            ++failures;
        } else {
            printf("round %d: rm -rf %.3f s, CleanupDir %.3f s\n", round + 1, rmTime,
                   cleanupTime);
            bestRm = std::min(bestRm, rmTime);
            bestCleanup = std::min(bestCleanup, cleanupTime);
        }
        rmdir(b.c_str());
    }
    const std::string cleanupBase = base;
    CleanupDir(cleanupBase.c_str(), nullptr);
    rmdir(cleanupBase.c_str());
    if (failures != 0) return 1;

    printf("best: rm -rf %.3f s, CleanupDir %.3f s\n", bestRm, bestCleanup);
    printf("cleanup-dir: ratio %.2f (target 1.3)\n", bestCleanup / bestRm);
    return 0;
}

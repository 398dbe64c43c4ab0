// The sweep check over a large log-backup folder that holds no log backups: every file has an
// excluded ending, so the walk must visit the whole tree. Against `find FOLDER -type f` over the
// same tree in the same run.
//
// Builds, in a temporary folder, a registry and a management database with one application
// whose mount path is mapped in state 0 (so the check deletes nothing and can run again), and a
// log-backup folder of FILES files (default 100,000) spread over DIRS subfolders (default 1,000)
// with the endings .tmp, .xml, .zuf and .restartinfo in turn. Measures, best of five each after
// one warm-up, `find FOLDER -type f` (output to /dev/null) and oscSweepCheck. Then, for
// information, the dry run of the check with the mapping made inactive (state 5): the walk then
// also records every entry it would remove, with its identity. Prints the figures and, last,
//   sweep-walk: ratio <sweep check time / find time> (target 2)
// Usage: sweep-walk [FILES [DIRS]]

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "oralib/OscSweepCheck.h"
#include "platform/Database.h"
#include "platform/Entities.h"
#include "platform/Files.h"
#include "platform/Registry.h"

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool Fail(const std::string& what) {
    fprintf(stderr, "sweep-walk: %s\n", what.c_str());
    return false;
}

bool Exec(ZuDatabase& db, const std::string& sql) {
    std::string error;
    return db.exec(sql.c_str(), &error) == ZUDB_OK || Fail(sql + ": " + error);
}

// Registry, database and the application; returns the log-backup folder in *folder.
bool Prepare(const std::string& root, std::string* folder) {
    const std::string registry = root + "/registry";
    if (CQiDirectory::Create(registry, true).IsError()) return Fail("cannot create " + registry);
    setenv("ZU_REGISTRY_DIR", registry.c_str(), 1);
    const std::string dbPath = root + "/mgmt.db";
    ZUPlatformInfo info;
    if (info.setRegString(ZuDatabase::kRegistrySection, ZuDatabase::kPathKey, dbPath.c_str()) !=
        0) {
        return Fail("cannot write the registry");
    }
    ZuDatabase db;
    std::string error;
    if (db.create(dbPath, &error) != ZUDB_OK) return Fail(error);
    const std::string mount = root + "/mount";
    const std::string guid = "bench-guid";
    ZuStatement mp(
        db, "INSERT INTO mount_path (id, library, path, ma_client_id) VALUES (1, 'lib1', ?1, 2)");
    mp.bind(1, mount);
    if (!Exec(db, "INSERT INTO client (id, name, host_name) VALUES (1, 'agent', 'agent')") ||
        !Exec(db, "INSERT INTO client (id, name, host_name) VALUES (2, 'ma', 'ma')") ||
        !Exec(db, "INSERT INTO instance (id, name, client_id) VALUES (1, 'ORCL', 1)") ||
        !Exec(db, "INSERT INTO backup_set (id, instance_id, name, guid) VALUES (1, 1, 'bs', '" +
                      guid + "')") ||
        !Exec(db,
              "INSERT INTO application (id, client_id, instance_id, backup_set_id, app_type) "
              "VALUES (1, 1, 1, 1, 22)") ||
        mp.run() != ZUDB_OK ||
        !Exec(db,
              "INSERT INTO subclient_mount_path (app_id, mount_path_id, state) VALUES (1, 1, 0)")) {
        return Fail("cannot fill the database");
    }
    *folder = mount + "/ZU_APP_DUMPS/" + guid;
    return true;
}

bool MakeTree(const std::string& folder, int files, int dirs) {
    static const char* const kEndings[] = {".tmp", ".xml", ".zuf", ".restartinfo"};
    for (int i = 0; i < files; ++i) {
        const std::string dir = folder + "/d" + std::to_string(i % dirs);
        if (i < dirs && CQiDirectory::Create(dir, true).IsError())
            return Fail("cannot create " + dir);
        const std::string path = dir + "/piece_" + std::to_string(i) + kEndings[i % 4];
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return Fail("cannot create " + path);
        close(fd);
    }
    return true;
}

double TimeFind(const std::string& folder) {
    fflush(stdout);
    const double start = Now();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, 1) < 0) _exit(127);
        execlp("find", "find", folder.c_str(), "-type", "f", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return Now() - start;
}

bool SetState(const std::string& root, int state) {
    ZuDatabase db;
    std::string error;
    if (db.open(root + "/mgmt.db", &error) != ZUDB_OK) return Fail(error);
    return Exec(db, "UPDATE subclient_mount_path SET state = " + std::to_string(state));
}

// The dry run over the inactive mapping; *removals is the number of entries it would remove.
double TimeDryRun(std::size_t* removals) {
    const double start = Now();
    ApplicationId app(1);
    OscSweepCheck check(2, &app);
    check.judgeSweepSourceLocations();
    const double took = Now() - start;
    *removals = check.getPlan().empty() ? 0 : check.getPlan()[0].removals.size();
    return took;
}

double TimeSweep(int* result) {
    const double start = Now();
    ApplicationId app(1);
    *result = oscSweepCheck(2, &app);
    return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? atoi(argv[1]) : 100000;
    const int dirs = argc > 2 ? atoi(argv[2]) : 1000;
    if (files <= 0 || dirs <= 0) {
        fprintf(stderr, "usage: sweep-walk [FILES [DIRS]]\n");
        return 2;
    }
    char pattern[] = "/tmp/sweep-walk.XXXXXX";
    if (!mkdtemp(pattern)) return Fail("cannot create a temporary folder"), 1;
    const std::string root = pattern;
    std::string folder;
    int status = 1;
    if (Prepare(root, &folder) && MakeTree(folder, files, dirs)) {
        int result = 0;
        // Warm-up: both walk the same cached tree afterwards.
        TimeFind(folder);
        TimeSweep(&result);
        double bestFind = 1e9, bestSweep = 1e9;
        for (int round = 0; round < 5; ++round) {
            const double f = TimeFind(folder);
            if (f < 0) {
                Fail("find failed");
                bestFind = -1;
                break;
            }
            bestFind = std::min(bestFind, f);
            bestSweep = std::min(bestSweep, TimeSweep(&result));
        }
        struct stat st;
        const bool intact = stat((folder + "/d0").c_str(), &st) == 0;
        double bestDry = 1e9;
        std::size_t removals = 0;
        if (bestFind > 0 && SetState(root, 5)) {
            for (int round = 0; round < 3; ++round)
                bestDry = std::min(bestDry, TimeDryRun(&removals));
            if (!SetState(root, 0)) bestFind = -1;
        }
        const bool dryOk = removals == static_cast<std::size_t>(files + dirs);
        if (bestFind > 0 && !dryOk) {
            Fail("the dry run would remove " + std::to_string(removals) + " entries, expected " +
                 std::to_string(files + dirs));
        }
        if (bestFind > 0 && dryOk && result == -1 && intact) {
            printf("files %d in %d folders, all with excluded endings\n", files, dirs);
            printf("find -type f: %.4f s\n", bestFind);
            printf("sweep check:  %.4f s (result %d)\n", bestSweep, result);
            printf("dry run, inactive mapping: %.4f s, %zu entries to remove (%.2f x find)\n",
                   bestDry, removals, bestDry / bestFind);
            printf("sweep-walk: ratio %.2f (target 2)\n", bestSweep / bestFind);
            status = 0;
        } else if (bestFind > 0 && dryOk) {
            Fail("the sweep check gave " + std::to_string(result) +
                 (intact ? "" : " and removed the folder") + ", expected -1 with the folder kept");
        }
    }
    CQiDirectory::Remove(root, true);
    return status;
}

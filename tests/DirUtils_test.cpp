// Directory emptying and creation on real trees, process identity by start time with real
// processes, the three-minute time grid, and index creation through the real index service of
// the sandbox's management database.
#include "oralib/DirUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OsUsers.h"
#include "Sandbox.h"
#include "TempRegistry.h"
#include "TestPaths.h"
#include "platform/JobControl.h"
#include "platform/Log.h"
#include "platform/Storage.h"

namespace {

void MakeDir(const std::string& path) {
    ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path << ": " << std::strerror(errno);
}

void MakeFile(const std::string& path, const std::string& content = "data") {
    std::ofstream out(path);
    ASSERT_TRUE(out.good()) << path;
    out << content;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Names directly inside a folder, sorted.
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

// Every diagnostic line with this tag, in order.
std::vector<std::string> LinesOf(const ZuCaptureLogSink& sink, const std::string& tag) {
    std::vector<std::string> lines;
    for (const ZuLogRecord& r : sink.Records()) {
        if (r.channel == ZU_LOG_DIAGNOSTIC && r.tag == tag) lines.push_back(r.text);
    }
    return lines;
}

class CleanupDirTest : public ::testing::Test {
protected:
    oratest::TempDir m_dir{"cleanupdir"};
    std::string Top() const { return m_dir.Sub("top"); }
};

TEST_F(CleanupDirTest, NestedTreeLeavesOnlyTheEmptyTop) {
    MakeDir(Top());
    MakeDir(Top() + "/a");
    MakeDir(Top() + "/a/b");
    MakeDir(Top() + "/a/b/c");
    MakeDir(Top() + "/empty");
    MakeFile(Top() + "/file one");
    MakeFile(Top() + "/.hidden");
    MakeFile(Top() + "/a/f1");
    MakeFile(Top() + "/a/b/..dots");
    MakeFile(Top() + "/a/b/c/deep");
    ASSERT_EQ(0, mkfifo((Top() + "/a/fifo").c_str(), 0600));

    ZuCaptureLogSink sink;
    EvEvent event;
    EXPECT_EQ(0, CleanupDir(Top().c_str(), &event));

    struct stat st;
    ASSERT_EQ(0, stat(Top().c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(std::set<std::string>{}, Entries(Top()));
    EXPECT_TRUE(LinesOf(sink, "CleanupDir").empty());
}

TEST_F(CleanupDirTest, MissingPathFailsWithItsLogLine) {
    ZuCaptureLogSink sink;
    EvEvent event;
    const std::string missing = m_dir.Sub("nothing-here");
    EXPECT_EQ(-1, CleanupDir(missing.c_str(), &event));
    EXPECT_EQ(std::vector<std::string>{"Directory<" + missing + "> does not exist."},
              LinesOf(sink, "CleanupDir"));
    // Without a caller's log object the line still reaches the log.
    sink.Clear();
    EXPECT_EQ(-1, CleanupDir(missing.c_str(), nullptr));
    EXPECT_EQ(std::vector<std::string>{"Directory<" + missing + "> does not exist."},
              LinesOf(sink, "CleanupDir"));
}

TEST_F(CleanupDirTest, PathThatIsNoDirectoryIsLeftAloneAndReportsSuccess) {
    MakeFile(m_dir.Sub("plain"), "keep me");
    EXPECT_EQ(0, CleanupDir(m_dir.Sub("plain").c_str(), nullptr));
    EXPECT_EQ("keep me", oratest::ReadFile(m_dir.Sub("plain")));
}

TEST_F(CleanupDirTest, LinksInsideTheTreeAreRemovedNeverFollowed) {
    const std::string outside = m_dir.Sub("outside");
    MakeDir(outside);
    MakeDir(outside + "/sub");
    MakeFile(outside + "/precious", "outside data");
    MakeFile(outside + "/sub/also", "more outside data");

    MakeDir(Top());
    MakeDir(Top() + "/nested");
    ASSERT_EQ(0, symlink(outside.c_str(), (Top() + "/dirlink").c_str()));
    ASSERT_EQ(0, symlink((outside + "/precious").c_str(), (Top() + "/nested/filelink").c_str()));
    ASSERT_EQ(0, symlink("../../outside", (Top() + "/nested/relative").c_str()));
    ASSERT_EQ(0, symlink("/nonexistent/target", (Top() + "/dangling").c_str()));

    EXPECT_EQ(0, CleanupDir(Top().c_str(), nullptr));

    EXPECT_EQ(std::set<std::string>{}, Entries(Top()));
    EXPECT_EQ((std::set<std::string>{"precious", "sub"}), Entries(outside));
    EXPECT_EQ("outside data", oratest::ReadFile(outside + "/precious"));
    EXPECT_EQ("more outside data", oratest::ReadFile(outside + "/sub/also"));
}

TEST_F(CleanupDirTest, TopGivenAsLinkEmptiesItsTargetAndKeepsTheLink) {
    // The caller names the top folder; a link there is the caller's choice and is followed.
    MakeDir(Top());
    MakeFile(Top() + "/f");
    const std::string link = m_dir.Sub("toplink");
    ASSERT_EQ(0, symlink(Top().c_str(), link.c_str()));
    EXPECT_EQ(0, CleanupDir(link.c_str(), nullptr));
    EXPECT_EQ(std::set<std::string>{}, Entries(Top()));
    EXPECT_TRUE(Exists(link));
}

TEST_F(CleanupDirTest, TreeDeeperThanAnyPathBufferIsEmptied) {
    // 300 levels of 30-character names: the joined path is far beyond PATH_MAX.
    MakeDir(Top());
    const std::string name(30, 'd');
    int fd = open(Top().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(0, mkdirat(fd, name.c_str(), 0755));
        int f = openat(fd, "file", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(f, 0);
        close(f);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);

    EXPECT_EQ(0, CleanupDir(Top().c_str(), nullptr));
    EXPECT_EQ(std::set<std::string>{}, Entries(Top()));
}

TEST_F(CleanupDirTest, LinkSwappedInDuringEmptyingCannotRedirectTheDeletion) {
    // A second thread keeps replacing folders of the tree by links to an outside folder while
    // the tree is emptied. Whatever the interleaving, nothing outside may be deleted.
    const std::string outside = m_dir.Sub("outside");
    MakeDir(outside);
    std::vector<std::string> precious;
    for (int i = 0; i < 20; ++i) {
        precious.push_back("keep" + std::to_string(i));
        MakeFile(outside + "/" + precious.back());
    }

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        MakeDir(Top());
        for (int d = 0; d < 40; ++d) {
            const std::string sub = Top() + "/d" + std::to_string(d);
            MakeDir(sub);
            for (int f = 0; f < 20; ++f) MakeFile(sub + "/f" + std::to_string(f));
        }
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            int d = 0;
            while (!stop.load()) {
                const std::string sub = Top() + "/d" + std::to_string(d);
                const std::string aside = Top() + "/aside" + std::to_string(d);
                if (rename(sub.c_str(), aside.c_str()) == 0) symlink(outside.c_str(), sub.c_str());
                d = (d + 1) % 40;
            }
        });
        EXPECT_EQ(0, CleanupDir(Top().c_str(), nullptr));
        stop = true;
        swapper.join();

        std::set<std::string> left = Entries(outside);
        EXPECT_EQ(std::set<std::string>(precious.begin(), precious.end()), left);
        // Whatever the swapper created after the last pass may remain; remove it for the next
        // round with the function under test.
        EXPECT_EQ(0, CleanupDir(Top().c_str(), nullptr));
        ASSERT_EQ(std::set<std::string>{}, Entries(Top()));
        ASSERT_EQ(0, rmdir(Top().c_str()));
    }
}

// Lowers the soft descriptor limit of the process for one scope.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        EXPECT_EQ(0, getrlimit(RLIMIT_NOFILE, &m_saved));
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

// The lowest descriptor number above every one the process holds now.
int DescriptorsInUse() {
    int highest = -1;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') highest = std::max(highest, atoi(e->d_name));
        }
        closedir(d);
    }
    return highest + 1;
}

// A chain `depth` folders deep below `top`, each level holding the next folder "d" and a
// file "f", built holding at most two descriptors.
void MakeChain(const std::string& top, int depth) {
    MakeDir(top);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        close(file);
        ASSERT_EQ(0, mkdirat(fd, "d", 0755));
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);
}

TEST_F(CleanupDirTest, DeepTreeUnderALowDescriptorLimitIsRemovedWhileOtherThreadsOpenFiles) {
    // 600 levels, 1,200 entries, and room for a few dozen descriptors: a walk that held one
    // per level would run out far above the bottom, and take the last ones from everybody else.
    MakeChain(Top(), 600);
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::atomic<long> opened{0}, refused{0};
    int result = -2;
    {
        DescriptorLimit limit(static_cast<rlim_t>(DescriptorsInUse() + 48));
        std::thread other([&] {
            while (!stop.load()) {
                const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    ++opened;
                    close(fd);
                } else if (errno == EMFILE) {
                    ++refused;
                }
                running = true;
                std::this_thread::yield();
            }
        });
        while (!running.load()) std::this_thread::yield();
        ZuCaptureLogSink sink;
        result = CleanupDir(Top().c_str(), nullptr);
        stop = true;
        other.join();
        EXPECT_TRUE(LinesOf(sink, "CleanupDir").empty());
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ(std::set<std::string>{}, Entries(Top()));
    EXPECT_GT(opened.load(), 0);
    EXPECT_EQ(0, refused.load());
}

TEST_F(CleanupDirTest, TooFewDescriptorsToFinishIsAFailure) {
    struct Case {
        int spare;  // descriptors free when the call starts
        std::string line;
        std::set<std::string> left;
    };
    const Case cases[] = {
        // Not even the top can be opened: nothing is removed, and that is no success.
        {0, "Directory<" + Top() + "> cannot be opened: Too many open files.", {"d", "f"}},
        // The top, but nothing below it.
        {1, "Directory<" + Top() + "> could not be emptied: 1 failures, the first at <d>: Too "
            "many open files.", {"d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spare);
        MakeChain(Top(), 20);
        ZuCaptureLogSink sink;
        // The log object is made and used before the limit is lowered: under the sanitizers,
        // the first type check of an object and a call needs a descriptor of its own.
        EvEvent event;
        ASSERT_EQ(-1, CleanupDir(m_dir.Sub("missing").c_str(), &event));
        sink.Clear();
        int result = -2;
        {
            // Every descriptor the limit allows is taken, then `spare` of them given back.
            DescriptorLimit limit(static_cast<rlim_t>(DescriptorsInUse() + 8));
            std::vector<int> taken;
            for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
            ASSERT_EQ(EMFILE, errno);
            ASSERT_GE(taken.size(), static_cast<size_t>(c.spare));
            for (int i = 0; i < c.spare; ++i) {
                close(taken.back());
                taken.pop_back();
            }
            result = CleanupDir(Top().c_str(), &event);
            for (int fd : taken) close(fd);
        }
        EXPECT_EQ(-1, result);
        EXPECT_EQ(std::vector<std::string>{c.line}, LinesOf(sink, "CleanupDir"));
        EXPECT_EQ(c.left, Entries(Top()));
        // With descriptors to spare again the same call finishes the job.
        EXPECT_EQ(0, CleanupDir(Top().c_str(), nullptr));
        EXPECT_EQ(std::set<std::string>{}, Entries(Top()));
        ASSERT_EQ(0, rmdir(Top().c_str()));
    }
}

TEST_F(CleanupDirTest, EntriesThatCannotBeRemovedAreSkippedAndTheRestGoes) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root to run the call as another user";
    oratest::OsUser user("zucln");
    // The sandbox folder must be reachable by the user.
    ASSERT_EQ(0, chmod(m_dir.path().c_str(), 0755));
    MakeDir(Top());
    ASSERT_EQ(0, chown(Top().c_str(), user.uid(), user.gid()));
    // A folder of root's that the user may not write: its file cannot be removed by the user.
    MakeDir(Top() + "/locked");
    MakeFile(Top() + "/locked/rootfile");
    for (const char* f : {"/a", "/b", "/zz"}) {
        MakeFile(Top() + f);
        ASSERT_EQ(0, chown((Top() + f).c_str(), user.uid(), user.gid()));
    }
    MakeDir(Top() + "/mine");
    MakeFile(Top() + "/mine/x");
    ASSERT_EQ(0, chown((Top() + "/mine").c_str(), user.uid(), user.gid()));

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0) {
            _exit(100);
        }
        // What is left is reported: a failure, and the line that says what stayed first.
        ZuCaptureLogSink sink;
        if (CleanupDir(Top().c_str(), nullptr) != -1) _exit(1);
        const std::vector<std::string> expected = {
            "Directory<" + Top() +
            "> could not be emptied: 2 failures, the first at <locked/rootfile>: Permission "
            "denied."};
        _exit(LinesOf(sink, "CleanupDir") == expected ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: not reported as a failure, 2: other log lines";
    EXPECT_EQ(std::set<std::string>{"locked"}, Entries(Top()));
    EXPECT_EQ(std::set<std::string>{"rootfile"}, Entries(Top() + "/locked"));
}

// ---- OpenDirectory --------------------------------------------------------------------------

TEST(OpenDirectoryTest, ExistingFolderIsSuccessWithoutALogLine) {
    oratest::TempDir dir("opendir");
    ZuCaptureLogSink sink;
    EvEvent event;
    EXPECT_EQ(0, OpenDirectory(dir.path().c_str(), &event));
    EXPECT_TRUE(LinesOf(sink, "OpenDirectory").empty());
}

TEST(OpenDirectoryTest, MissingFolderIsCreatedWithItsParents) {
    oratest::TempDir dir("opendir");
    const std::string path = dir.Sub("a/b/c");
    ZuCaptureLogSink sink;
    EvEvent event;
    EXPECT_EQ(0, OpenDirectory(path.c_str(), &event));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ((std::vector<std::string>{"Directory<" + path + "> does not exist.",
                                        "Directory<" + path + "> is opened."}),
              LinesOf(sink, "OpenDirectory"));
}

TEST(OpenDirectoryTest, FailureLogsTheSystemError) {
    oratest::TempDir dir("opendir");
    struct Case {
        std::string path;
        int err;
    };
    // A name longer than any file system allows: the creation fails with the system's reason.
    const Case cases[] = {
        {dir.Sub(std::string(300, 'n')), ENAMETOOLONG},
        {dir.Sub(std::string(256, 'm') + "/sub"), ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ZuCaptureLogSink sink;
        EvEvent event;
        EXPECT_EQ(-1, OpenDirectory(c.path.c_str(), &event));
        EXPECT_EQ((std::vector<std::string>{"Directory<" + c.path + "> does not exist.",
                                            "LastError = " + std::to_string(c.err) +
                                                " while opening dir: <" + c.path + ">."}),
                  LinesOf(sink, "OpenDirectory"));
    }
}

// ---- Process identity -----------------------------------------------------------------------

TEST(ProcessIdentityTest, RecordedStartTimeIdentifiesTheProcess) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        pause();
        _exit(0);
    }
    const unsigned long long start = GetProcessStartTime(pid);
    EXPECT_NE(0u, start);
    EXPECT_TRUE(IsProcessRunning(pid, start));
    // Another process that took over the id has another start time.
    EXPECT_FALSE(IsProcessRunning(pid, start + 1));
    EXPECT_FALSE(IsProcessRunning(pid, start - 1));
    // Our own process started before the child.
    EXPECT_LT(GetProcessStartTime(getpid()), start + 1);
    EXPECT_TRUE(IsProcessRunning(getpid(), GetProcessStartTime(getpid())));

    ASSERT_EQ(0, kill(pid, SIGKILL));
    ASSERT_EQ(pid, waitpid(pid, nullptr, 0));
    EXPECT_EQ(0u, GetProcessStartTime(pid));
    EXPECT_FALSE(IsProcessRunning(pid, start));
    // A process that is gone reads as start time 0; that must not make it "running".
    EXPECT_FALSE(IsProcessRunning(pid, 0));
}

TEST(ProcessIdentityTest, LaterProcessHasALaterStartTime) {
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        pause();
        _exit(0);
    }
    const unsigned long long firstStart = GetProcessStartTime(first);
    // Clock ticks are 10 ms: make sure the second child starts in a later tick.
    usleep(30 * 1000);
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        pause();
        _exit(0);
    }
    const unsigned long long secondStart = GetProcessStartTime(second);
    EXPECT_GT(secondStart, firstStart);
    // The first child's record does not match the second process.
    EXPECT_FALSE(IsProcessRunning(second, firstStart));
    for (pid_t p : {first, second}) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
}

// ---- Time grid ------------------------------------------------------------------------------

TEST(ProcessTimeGridTest, RoundsDownToThreeMinutesAndStepsBackEarlyInAStep) {
    struct Case {
        unsigned long long now;
        unsigned long long expected;
        unsigned long long loggedRounded;
    };
    const Case cases[] = {
        {1000000000ULL, 999999900ULL, 999999900ULL},  // remainder 100
        {999999950ULL, 999999840ULL, 999999900ULL},   // remainder 50
        {999999959ULL, 999999840ULL, 999999900ULL},   // remainder 59: still early
        {999999960ULL, 999999900ULL, 999999900ULL},   // remainder 60: not early any more
        {999999900ULL, 999999840ULL, 999999900ULL},   // on the grid
        {1000000079ULL, 999999900ULL, 999999900ULL},  // remainder 179
        {1000000080ULL, 1000000020ULL, 1000000080ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        ZuCaptureLogSink sink;
        EXPECT_EQ(c.expected, GetProcessTimeRoundedOffInMinutes(c.now));
        std::vector<ZuLogRecord> structured;
        for (const ZuLogRecord& r : sink.Records()) {
            if (r.channel == ZU_LOG_STRUCTURED) structured.push_back(r);
        }
        ASSERT_EQ(1u, structured.size());
        EXPECT_EQ(0, structured[0].level);
        EXPECT_EQ("processStartTime=[" + std::to_string(c.now) +
                      "] processStartTimeRoundedOffInMiuntes [" +
                      std::to_string(c.loggedRounded) + "]",
                  structured[0].text);
        EXPECT_EQ("long long unsigned int GetProcessTimeRoundedOffInMinutes()",
                  structured[0].tag);
    }
}

TEST(ProcessTimeGridTest, NothingIsLoggedBelowLevelZero) {
    auto* writer = dynamic_cast<ZuLogWriter*>(g_ptrLogWriter.get());
    ASSERT_NE(nullptr, writer);
    const int old = writer->getLevel();
    writer->setLevel(-1);
    ZuCaptureLogSink sink;
    EXPECT_EQ(999999900ULL, GetProcessTimeRoundedOffInMinutes(1000000000ULL));
    writer->setLevel(old);
    EXPECT_TRUE(sink.Texts(ZU_LOG_STRUCTURED).empty());
}

TEST(ProcessTimeGridTest, CurrentTimeLiesOnTheGrid) {
    const unsigned long long before = static_cast<unsigned long long>(time(nullptr));
    const unsigned long long value = GetProcessTimeRoundedOffInMinutes();
    const unsigned long long after = static_cast<unsigned long long>(time(nullptr));
    EXPECT_EQ(0u, value % 60);
    EXPECT_GE(value, GetProcessTimeRoundedOffInMinutes(before));
    EXPECT_LE(value, GetProcessTimeRoundedOffInMinutes(after));
    EXPECT_LE(value, after);
    EXPECT_GT(value + 240, before);
}

// ---- Index creation -------------------------------------------------------------------------

class CreateIndexTest : public ::testing::Test {
protected:
    struct Row {
        long long value1, value2, value3, createNew, extra;
        std::string token, path, path2;
    };

    static backupIndexArgs_t Args(uint32_t createNew) {
        backupIndexArgs_t args;
        args.dirChangeArg1 = 11;
        args.dirChangeArg2 = 22;
        args.createNewIndex = createNew;
        args.jobId = 4242;
        args.path = "/idx/job 4242";
        args.path2 = "/idx/second";
        args.extra = 1234567890123LL;
        return args;
    }

    std::vector<Row> Rows() {
        std::vector<Row> rows;
        ZuStatement st(m_sandbox.Db(),
                       "SELECT value1, value2, value3, create_new, extra, job_token, path, path2"
                       " FROM dir_change ORDER BY id");
        while (st.step() == ZuStatement::kRow) {
            rows.push_back({st.int64(0), st.int64(1), st.int64(2), st.int64(3), st.int64(4),
                            st.text(5), st.text(6), st.text(7)});
        }
        return rows;
    }

    std::vector<std::string> JobLines(const ZuCaptureLogSink& sink, long long jobId) {
        std::vector<std::string> lines;
        for (const ZuLogRecord& r : sink.Records()) {
            if (r.channel == ZU_LOG_DIAGNOSTIC && r.tag == "::doCreateIndex" && r.jobId == jobId) {
                lines.push_back(r.text);
            }
        }
        return lines;
    }

    oratest::Sandbox m_sandbox;
};

TEST_F(CreateIndexTest, JobTokenOfTheJobClientIsUsed) {
    ZUJobCtrlClient job(4242, "token-of-the-job");
    const backupIndexArgs_t args = Args(1);
    ZuCaptureLogSink sink;
    EvEvent event;
    EXPECT_EQ(0, doCreateIndex(&args, &job, &event));

    const std::vector<Row> rows = Rows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(11, rows[0].value1);
    EXPECT_EQ(22, rows[0].value2);
    EXPECT_EQ(1, rows[0].value3);
    EXPECT_EQ(1, rows[0].createNew);
    EXPECT_EQ(1234567890123LL, rows[0].extra);
    EXPECT_EQ("token-of-the-job", rows[0].token);
    EXPECT_EQ("/idx/job 4242", rows[0].path);
    EXPECT_EQ("/idx/second", rows[0].path2);
    EXPECT_EQ((std::vector<std::string>{"jobToken used 'token-of-the-job'", "CreateIndex started",
                                        "create new Index 1 "}),
              JobLines(sink, 4242));
}

TEST_F(CreateIndexTest, WithoutAJobClientTheTokenIsBuiltFromTheJobId) {
    const backupIndexArgs_t args = Args(0);
    ZuCaptureLogSink sink;
    EXPECT_EQ(0, doCreateIndex(&args, nullptr, nullptr));
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(constructJobToken(4242, 0, 0), rows[0].token);
    EXPECT_EQ(0, rows[0].value3);
    EXPECT_EQ(0, rows[0].createNew);
    EXPECT_EQ((std::vector<std::string>{"jobToken used '" + constructJobToken(4242, 0, 0) + "'",
                                        "CreateIndex started", "create new Index 0 "}),
              JobLines(sink, 4242));
}

TEST_F(CreateIndexTest, JobClientWithoutATokenFallsBackToTheJobId) {
    ZUJobCtrlClient job(4242);
    backupIndexArgs_t args = Args(2);  // only 1 asks for a new index
    EXPECT_EQ(0, doCreateIndex(&args, &job, nullptr));
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(constructJobToken(4242, 0, 0), rows[0].token);
    EXPECT_EQ(2, rows[0].value3);
    EXPECT_EQ(0, rows[0].createNew);
}

TEST_F(CreateIndexTest, RaisedQuitFlagFailsTheJob) {
    ZUJobCtrlClient job(4242, "tok");
    job.raiseQuitFlag();
    const backupIndexArgs_t args = Args(1);
    ZuCaptureLogSink sink;
    EvEvent event;
    const int result = doCreateIndex(&args, &job, &event);
    EXPECT_LT(result, -1);
    EXPECT_TRUE(Rows().empty());
    std::vector<ZuLogRecord> level1;
    for (const ZuLogRecord& r : sink.Records()) {
        if (r.tag == "::doCreateIndex" && r.level == 1) level1.push_back(r);
    }
    ASSERT_EQ(2u, level1.size());
    EXPECT_EQ("CreateIndex interrupted by Job Manager during createIndex", level1[0].text);
    EXPECT_EQ("Error During sendDirChange (fail job)", level1[1].text);
}

TEST_F(CreateIndexTest, OrdinaryFailureIsReturnedUnchanged) {
    struct Case {
        long long status;
        const char* line;
    };
    const Case cases[] = {{-1, "Error During sendDirChange"},
                          {-7, "Error During sendDirChange (fail job)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        m_sandbox.InjectFault("sendDirChange", c.status);
        ZUJobCtrlClient job(4242, "tok");
        const backupIndexArgs_t args = Args(1);
        ZuCaptureLogSink sink;
        EXPECT_EQ(c.status, doCreateIndex(&args, &job, nullptr));
        EXPECT_FALSE(sink.HasText("CreateIndex interrupted by Job Manager during createIndex"));
        EXPECT_TRUE(sink.HasText(c.line));
    }
    EXPECT_TRUE(Rows().empty());
}

TEST_F(CreateIndexTest, QuitObjectFollowsTheJobsFlag) {
    CreateIndexIfShouldQuit none(nullptr);
    EXPECT_FALSE(none.checkIfShouldQuit());
    ZUJobCtrlClient job(1);
    CreateIndexIfShouldQuit quit(&job);
    EXPECT_FALSE(quit.checkIfShouldQuit());
    std::thread([&] { job.raiseQuitFlag(); }).join();
    EXPECT_TRUE(quit.checkIfShouldQuit());
}

TEST_F(CreateIndexTest, MissingArgumentsFail) {
    EXPECT_EQ(-1, doCreateIndex(nullptr, nullptr, nullptr));
    EXPECT_TRUE(Rows().empty());
}

}  // namespace

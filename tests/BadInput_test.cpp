// Bad input across the library: a malformed registry, a corrupt or locked management database,
// a missing Oracle home, garbage and truncated tool output, unreadable folders, truncated
// messages and a clean-up peer that breaks off in the middle of a message. Each case must end in the operation's documented failure: nothing crashes, nothing
// hangs, and nothing is deleted or rewritten that the operation should have left alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "ContextOut.h"
#include "OsUsers.h"
#include "RunTool.h"
#include "Sandbox.h"
#include "SimInstance.h"
#include "TempRegistry.h"
#include "TestPaths.h"
#include "oralib/OraLib.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Messages.h"
#include "platform/Snapshot.h"

namespace {

const char kPassword[] = "Bad#Input_pw1";

// ---- Small tools ------------------------------------------------------------------------------

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// Bytes that no parser of the library accepts as anything: a fixed pseudo-random sequence that
// holds zero bytes, control bytes, line ends and high bytes.
std::string Garbage(size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    unsigned x = seed;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>((x >> 16) & 0xff);
    }
    return out;
}

bool HasStructured(const ZuCaptureLogSink& sink, int level, const std::string& text) {
    for (const ZuLogRecord& r : sink.Records()) {
        if (r.channel == ZU_LOG_STRUCTURED && r.level == level && r.text == text) return true;
    }
    return false;
}

// Runs `body` in a forked copy of this process as `user` (groups dropped, then gid, then uid)
// and returns what body returned; *exitStatus gets the copy's exit status (0 when body ran).
// The copy reports through a pipe and ends with _exit, so no test state is touched twice.
std::string RunAs(const oratest::OsUser& user, const std::function<std::string()>& body,
                  int* exitStatus) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid()) != 0 ||
            ::setuid(user.uid()) != 0) {
            ::_exit(100);
        }
        const std::string report = body();
        size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) ::_exit(101);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return report;
}

Mdn::OracleTestCloneMetaData* NewCloneMeta(unsigned long destClient, long long cleanupId) {
    using M = Mdn::OracleTestCloneMetaData;
    using E = Mdn::CloneEntity;
    auto* meta = new M();
    meta->setint64(M::kSrcInstanceId, 0, 101);
    meta->setint64(M::kAuxInstanceId, 0, 202);
    meta->setstring(M::kHostName, 0, "srchost");
    meta->setstring(M::kVmName, 0, "vm1");
    meta->setstring(M::kOracleUser, 0, "oracle");
    meta->setstring(M::kStagingPath, 0, "/stage/clone1");
    meta->setint64(M::kCleanupId, 0, cleanupId);
    auto source = std::make_unique<E>();
    source->setint64(E::kInstanceId, 0, 101);
    source->setint64(E::kAppType, 0, 22);
    meta->setobject(M::kSource, std::move(source));
    auto dest = std::make_unique<E>();
    dest->setint64(E::kClientId, 0, static_cast<long long>(destClient));
    dest->setstring(E::kInstanceName, 0, "CLONE1");
    dest->setstring(E::kOracleHome, 0, "/u01/db");
    meta->setobject(M::kDestination, std::move(dest));
    return meta;
}

// ---- Malformed registry -------------------------------------------------------------------------

// Each case spoils one section of a fresh sandbox's registry with raw text and checks what the
// operations that read it do.
struct RegistryCase {
    const char* name;
    const char* section;
    std::string raw;
    std::function<void(oratest::Sandbox&, ZuCaptureLogSink&, unsigned long app)> check;
};

TEST(BadRegistryTest, MalformedSectionsReadAsAbsentAndEachReaderFailsItsOwnWay) {
    const std::vector<RegistryCase> cases = {
        {"agent section of random bytes", "OracleAgent", Garbage(4096),
         [](oratest::Sandbox&, ZuCaptureLogSink&, unsigned long) {
             char value[64];
             std::memset(value, 'q', sizeof value);
             EXPECT_EQ(-1, GetRegistryItemValue("NLS_LANG", value, sizeof value, nullptr, false,
                                                nullptr));
             EXPECT_STREQ("", value);
             long long job = 77;
             EXPECT_FALSE(GetSyncJobIDFromReg(job, ZU_APPTYPE_ORACLE));
             EXPECT_EQ(77, job);
         }},
        {"value lines with control bytes, keys without values", "OracleAgent",
         "NLS_LANG American\x01" "America.UTF8\nNLS_DATE_FORMAT\n\nnSyncRstJobID\t\n",
         [](oratest::Sandbox&, ZuCaptureLogSink&, unsigned long) {
             char value[64] = "x";
             EXPECT_EQ(-1, GetRegistryItemValue("NLS_LANG", value, sizeof value, nullptr, false,
                                                nullptr));
             EXPECT_EQ(-1, GetRegistryItemValue("NLS_DATE_FORMAT", value, sizeof value, nullptr,
                                                false, nullptr));
             long long job = 5;
             EXPECT_FALSE(GetSyncJobIDFromReg(job, ZU_APPTYPE_ORACLE));
             EXPECT_EQ(5, job);
         }},
        {"job id that is no number or does not fit", "OracleAgent",
         "nSyncRstJobID abc\nnSyncRstJobID 99999999999999999999999\n",
         [](oratest::Sandbox&, ZuCaptureLogSink&, unsigned long) {
             long long job = 9;
             EXPECT_FALSE(GetSyncJobIDFromReg(job, ZU_APPTYPE_ORACLE));
             EXPECT_EQ(9, job);
         }},
        {"value far longer than the caller's buffer", "OracleAgent",
         "NLS_LANG " + std::string(70000, 'L') + "\n",
         [](oratest::Sandbox&, ZuCaptureLogSink&, unsigned long) {
             // The read is cut to the buffer; the guard bytes behind it must stay as they were.
             char area[32 + 16];
             std::memset(area, '#', sizeof area);
             EXPECT_EQ(0, GetRegistryItemValue("NLS_LANG", area, 32, nullptr, false, nullptr));
             EXPECT_EQ(std::string(31, 'L'), std::string(area));
             EXPECT_EQ(std::string(16, '#'), std::string(area + 32, 16));
         }},
        {"management-server section of random bytes", "Hubnode", Garbage(2048, 11),
         [](oratest::Sandbox& sb, ZuCaptureLogSink& log, unsigned long app) {
             oratest::ContextOut out;
             EXPECT_EQ(1, out.Init(app));
             EXPECT_TRUE(out.Untouched());
             EXPECT_TRUE(log.HasText("Failed to initialize the application id."));
             EXPECT_FALSE(log.AnyContains(kPassword));
         }},
        {"database path naming a folder", "Hubnode", "",  // filled in below
         [](oratest::Sandbox& sb, ZuCaptureLogSink& log, unsigned long app) {
             sb.SetRegistry("Hubnode", "sManagementDatabase", sb.Path("mounts"));
             oratest::ContextOut out;
             EXPECT_EQ(1, out.Init(app));
             EXPECT_TRUE(out.Untouched());
             EXPECT_TRUE(log.HasText("Failed to initialize the application id."));
             struct stat st;
             ASSERT_EQ(0, ::stat(sb.Path("mounts").c_str(), &st));
             EXPECT_TRUE(S_ISDIR(st.st_mode));
         }},
        {"installation section of random bytes", "Base", Garbage(3000, 13),
         [](oratest::Sandbox& sb, ZuCaptureLogSink& log, unsigned long app) {
             char dir[2048] = "stale";
             EXPECT_EQ(-1, GetTarvikHomeDir(dir, sizeof dir));
             EXPECT_STREQ("", dir);
             EXPECT_EQ("", GetTarvikTempFileScriptName(0, "", ""));
             EXPECT_TRUE(HasStructured(log, -1, "Failed to get Tempfile path"));
             // Without the key file's name the stored password cannot be decrypted.
             oratest::ContextOut out;
             EXPECT_EQ(1, out.Init(app));
             EXPECT_TRUE(out.Untouched());
             EXPECT_TRUE(log.HasText("Oracle password decrypt failed"));
             // The clean-up cannot find its executable and starts nothing.
             SMVolSnapInfo snap;
             std::unique_ptr<Mdn::OracleTestCloneMetaData> meta(NewCloneMeta(sb.ClientId(), 4242));
             std::string text;
             ASSERT_EQ(0, meta->serialize(text, false));
             EXPECT_EQ(-1, shutDownOracleDatabase(&snap, text.c_str()));
             EXPECT_TRUE(
                 log.HasText("eRRoR -- Failed to retrieve dTARVIKHOME from the Base registry"));
         }},
        {"key file that holds no key", "", "",  // spoils the key file instead of a section
         [](oratest::Sandbox& sb, ZuCaptureLogSink& log, unsigned long app) {
             const std::string stored = sb.Encrypt(kPassword);
             WriteBytes(sb.KeyPath(), Garbage(17, 3));
             oratest::ContextOut out;
             EXPECT_EQ(1, out.Init(app));
             EXPECT_TRUE(out.Untouched());
             EXPECT_TRUE(log.HasText("Oracle password decrypt failed"));
             // An RMAN script with that stored password must not run: the decryption refuses.
             const std::string script =
                 "run {\nallocate channel c1 type disk connect 'sys/" + stored + "@ORCL';\n}\n";
             std::string result = "untouched";
             EvEvent ev;
             EXPECT_EQ(-1, DecryptChannelConnectPassword(&ev, script, result));
             EXPECT_EQ("untouched", result);
             // The stored form is not logged either: the line shows one star per character.
             EXPECT_TRUE(log.HasText("ZUPassword.decrypt(" + std::string(stored.size(), '*') +
                                     ") failed"));
             EXPECT_FALSE(log.AnyContains(kPassword));
         }},
        {"section file that is a folder", "OracleAgent", "",  // replaced by a folder below
         [](oratest::Sandbox& sb, ZuCaptureLogSink&, unsigned long) {
             const std::string file = sb.Registry().InstanceDir() + "/OracleAgent/.properties";
             ASSERT_EQ(0, ::unlink(file.c_str()));
             ASSERT_EQ(0, ::mkdir(file.c_str(), 0755));
             char value[32] = "x";
             EXPECT_EQ(-1, GetRegistryItemValue("NLS_LANG", value, sizeof value, nullptr, false,
                                                nullptr));
             EXPECT_STREQ("", value);
             // A write cannot replace a folder either, and says so.
             EXPECT_EQ(-1, SetRegistryItemValue("NLS_LANG", "AMERICAN", 8, nullptr, false,
                                                nullptr));
             struct stat st;
             ASSERT_EQ(0, ::stat(file.c_str(), &st));
             EXPECT_TRUE(S_ISDIR(st.st_mode));
         }},
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.name);
        oratest::Sandbox sb;
        const unsigned long app =
            sb.AddOracleSubclient(oratest::OracleSetup("ORCL").Password(kPassword)).app;
        ZuCaptureLogSink log;
        if (*c.section) sb.Registry().WriteRaw(c.section, c.raw);
        c.check(sb, log, app);
    }
}

TEST(BadRegistryTest, RegistryRootThatDoesNotExistLeavesEveryValueAbsent) {
    oratest::TempRegistry reg(false);
    const std::string missing = reg.Dir() + "/no-such-root";
    const char* old = std::getenv("ZU_REGISTRY_DIR");
    const std::string saved = old ? old : "";
    ASSERT_EQ(0, ::setenv("ZU_REGISTRY_DIR", missing.c_str(), 1));
    ZuCaptureLogSink log;
    char buffer[2048] = "stale";
    EXPECT_EQ(-1, GetTarvikHomeDir(buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(-1, GetTarvikBaseTempPath(buffer, sizeof buffer));
    EXPECT_EQ(-1, GetTarvikLogFilesPath(buffer, sizeof buffer));
    EXPECT_EQ("OracleAgent", GetSectionName(ZU_APPTYPE_ORACLE_SAP));
    long long job = 3;
    EXPECT_FALSE(GetSyncJobIDFromReg(job, ZU_APPTYPE_ORACLE));
    EXPECT_EQ(3, job);
    // A read never creates the root.
    EXPECT_FALSE(Exists(missing));
    if (old) {
        ::setenv("ZU_REGISTRY_DIR", saved.c_str(), 1);
    } else {
        ::unsetenv("ZU_REGISTRY_DIR");
    }
}

// ---- Corrupt, missing and locked management database ------------------------------------------

struct DatabaseCase {
    const char* name;
    std::function<void(const std::string& path)> damage;
};

// What the operations over the management database do when it cannot be read: each fails in
// its documented way, the mount path folders with log backups stay, and the damaged file is left
// exactly as it was (no schema written into it, nothing created in its place).
TEST(BadDatabaseTest, UnreadableDatabaseFailsEveryReaderAndIsLeftAsItWas) {
    const std::vector<DatabaseCase> cases = {
        {"random bytes", [](const std::string& p) { WriteBytes(p, Garbage(64 * 1024, 21)); }},
        {"cut in half",
         [](const std::string& p) {
             struct stat st;
             ASSERT_EQ(0, ::stat(p.c_str(), &st));
             ASSERT_EQ(0, ::truncate(p.c_str(), st.st_size / 2));
         }},
        {"header only",
         [](const std::string& p) {
             const std::string head = oratest::ReadFile(p).substr(0, 100);
             WriteBytes(p, head);
         }},
        {"empty file", [](const std::string& p) { WriteBytes(p, ""); }},
        {"missing", [](const std::string& p) { ASSERT_EQ(0, ::unlink(p.c_str())); }},
        {"a database of another schema",
         [](const std::string& p) {
             ASSERT_EQ(0, ::unlink(p.c_str()));
             std::string out;
             ASSERT_EQ(0, oratest::RunProgram(
                              {"sqlite3", p, "CREATE TABLE t(x); INSERT INTO t VALUES (1);"},
                              &out))
                 << out;
         }},
    };
    for (const DatabaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        oratest::Sandbox sb;
        auto ids = sb.AddOracleSubclient(oratest::OracleSetup("ORCL").Password(kPassword));
        const unsigned long ma = sb.AddClient("ma1");
        const unsigned long mp = sb.AddMountPath(ma);
        sb.MapMountPath(ids.app, mp, 1);
        const std::string piece = sb.WriteFile(sb.LogBackupFolder(ids.app, mp) + "/arch_1", "x");
        sb.Db().close();
        c.damage(sb.DatabasePath());
        const bool existed = Exists(sb.DatabasePath());
        const std::string before = oratest::ReadFile(sb.DatabasePath());

        ZuCaptureLogSink log;
        {
            oratest::ContextOut out;
            EXPECT_EQ(1, out.Init(ids.app));
            EXPECT_TRUE(out.Untouched());
            EXPECT_TRUE(log.HasText("Failed to initialize the application id."));
        }
        {
            ApplicationId app(ids.app);
            EXPECT_EQ(-1, oscSweepCheck(ma, &app));
            EXPECT_TRUE(HasStructured(log, -1, "Failed to getSubclientMountpathList with error [2]."));
            EXPECT_TRUE(HasStructured(log, -1,
                                      "Failed to scan for any paths, hence skipping sweep job for "
                                      "appId [" + std::to_string(ids.app) + "]"));
        }
        {
            // Without the zoneset number the format goes without its prefix.
            std::string format;
            BackupPieceFormat(format, 1, false, 4321);
            EXPECT_EQ("4321_%d_%U", format);
        }
        EXPECT_TRUE(Exists(piece)) << "a log backup was removed";
        EXPECT_EQ(existed, Exists(sb.DatabasePath()));
        EXPECT_EQ(before, oratest::ReadFile(sb.DatabasePath())) << "the database file was changed";
        EXPECT_FALSE(log.AnyContains(kPassword));
    }
}

// A second connection that holds the database's exclusive lock: readers wait for it up to the
// busy time-out, then fail; once the lock goes they work again.
TEST(BadDatabaseTest, ExclusiveLockOfAnotherConnection) {
    oratest::Sandbox sb;
    auto ids = sb.AddOracleSubclient(oratest::OracleSetup("ORCL").Password(kPassword));
    ZuDatabase holder;
    std::string why;
    ASSERT_EQ(ZUDB_OK, holder.open(sb.DatabasePath(), &why)) << why;
    ASSERT_EQ(ZUDB_OK, holder.exec("BEGIN EXCLUSIVE", &why)) << why;

    ZuCaptureLogSink log;
    {
        oratest::ContextOut out;
        EXPECT_EQ(1, out.Init(ids.app));
        EXPECT_TRUE(out.Untouched());
        EXPECT_TRUE(log.HasText("Failed to initialize the application id."));
    }
    // Released while a reader waits: the reader goes on and succeeds.
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        holder.exec("COMMIT");
    });
    {
        oratest::ContextOut out;
        EXPECT_EQ(0, out.Init(ids.app));
        EXPECT_STREQ("ORCL", out.sid);
    }
    release.join();
    EXPECT_FALSE(log.AnyContains(kPassword));
}

// ---- Missing Oracle home, garbage and truncated tool output ----------------------------------

const char kOpenCheck[] = "set heading off;\nselect 'STATUS=OPEN;' FROM DUAL;\nquit;\n";
const char kExecTag[] = "OraLib::executeSQLScript";
const char kSimPassword[] = "Tool#Pw_77";

oratest::SimDatabase SimDb() {
    oratest::SimDatabase db;
    db.services = {"orclsvc"};
    db.users = {{"sys", kSimPassword, oratest::SimAccount::kOpen, {"sysdba"}}};
    return db;
}

std::vector<std::string> TaggedTexts(const ZuCaptureLogSink& log, const std::string& tag) {
    std::vector<std::string> out;
    for (const ZuLogRecord& r : log.Records()) {
        if (r.channel == ZU_LOG_DIAGNOSTIC && r.tag == tag) out.push_back(r.text);
    }
    return out;
}

bool HasLine(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts) {
        if (t == text) return true;
    }
    return false;
}

// Every case makes the tool unusable in one way. The script run gives its documented result and
// log line, both database probes answer "not open" (-1), and the run leaves no descriptor and no
// unreaped child behind.
TEST(BadToolTest, MissingHomeAndGarbageOrTruncatedOutput) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root: the tools run as a created Oracle user";
    struct Case {
        const char* name;
        std::function<void(oratest::SimInstance&)> arrange;
        int result;                // of OraLibExecuteSQLScript
        std::string line;          // a line the run must log under its tag ("" none)
        // Text the output must hold; "" when reading began and found nothing, "stale" when the
        // run failed before the tool started (the caller's text is left alone).
        std::string outputHas;
        // A tool that ends at once may be gone before the script is written to it (the write
        // fails with EPIPE and the output is left alone) or after (reading finds nothing): then
        // the run ends either as above or with this line and the output left "stale".
        std::string writeFailedLine = "";
    };
    const std::string missingHome = "/nonexistent/oracle/home";
    const std::string writeFailed = std::string("OraChildProcess::WriteBuf() failed; sqlScript=[") +
                                    kOpenCheck + "] lastErr=[" + std::to_string(EPIPE) + "]";
    const std::vector<Case> cases = {
        {"Oracle home that does not exist",
         [&](oratest::SimInstance& db) { db.SetOracleHome(missingHome.c_str()); }, -1,
         "OraChildProcess::Initialize failed: path=[" + missingHome + "/bin/sqlplus] lastErr=[0]",
         "stale"},
        {"Oracle home that is a file",
         [](oratest::SimInstance& db) {
             const std::string file = db.home().path() + "/README";
             std::ofstream(file) << "not a folder\n";
             db.SetOracleHome(file.c_str());
         },
         -1, "", "stale"},
        {"sqlplus missing from the home",
         [](oratest::SimInstance& db) { db.home().RemoveTool("sqlplus"); }, -1, "", "stale"},
        {"sqlplus that cannot be executed",
         [](oratest::SimInstance& db) {
             ASSERT_EQ(0, ::chmod(db.home().BinPath("sqlplus").c_str(), 0644));
         },
         -1, "OraChildProcess::Wait failed; lastErr=-1", "", writeFailed},
        {"no Oracle home at all",
         [](oratest::SimInstance& db) { db.SetOracleHome(nullptr); }, -1, "", "stale"},
        {"random bytes with zero bytes inside",
         [](oratest::SimInstance& db) {
             db.UseFakeTool("sqlplus",
                            "read\nout \\x8f\\x01garbage\\xff\\x00STATUS=OPEN;\\n\\x7f\nexit 0\n");
         },
         0, "", "garbage"},
        {"marker cut short",
         [](oratest::SimInstance& db) {
             db.UseFakeTool("sqlplus", "read\nout \\nSQL> STATUS=OP\nexit 0\n");
         },
         0, "", "STATUS=OP"},
        {"output that breaks off and a tool that fails",
         [](oratest::SimInstance& db) {
             db.UseFakeTool("sqlplus", "read\nout Connected.\\nSTATUS\nexit 3\n");
         },
         -1, "OraChildProcess::Wait failed; lastErr=3", "Connected.\nSTATUS"},
        {"tool that ends before reading its input",
         [](oratest::SimInstance& db) { db.UseFakeTool("sqlplus", "exit 2\n"); }, -1,
         "OraChildProcess::Wait failed; lastErr=2", "", writeFailed},
        {"SQL error in the answer",
         [](oratest::SimInstance& db) {
             oratest::SimDatabase state = SimDb();
             state.errors = {{"select", "ORA-00942: table or view does not exist"}};
             db.WriteState(state);
         },
         0, "", "ERROR at line 1:"},
        {"expired password",
         [](oratest::SimInstance& db) {
             oratest::SimDatabase state = SimDb();
             state.users[0].status = oratest::SimAccount::kExpired;
             db.WriteState(state);
         },
         -1, "The Oracle account password has expired (ORA-28001 detected)", "ORA-28001: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oratest::SimInstance db("BAD");
        db.WriteState(SimDb());
        db.SetConnect((std::string("sys/") + kSimPassword + "@orclsvc as sysdba ").c_str());
        c.arrange(db);
        ZuCaptureLogSink log;
        const std::vector<int> fdsBefore = oratest::OpenFds();

        std::string script = kOpenCheck;
        std::string output = "stale";
        EXPECT_EQ(c.result, OraLibExecuteSQLScript(&db.ctx(), script, output, nullptr, false));
        const std::vector<std::string> lines = TaggedTexts(log, kExecTag);
        if (!c.writeFailedLine.empty() && HasLine(lines, c.writeFailedLine)) {
            EXPECT_EQ("stale", output);
            EXPECT_FALSE(HasLine(lines, c.line)) << ::testing::PrintToString(lines);
        } else {
            if (!c.line.empty()) {
                EXPECT_TRUE(HasLine(lines, c.line)) << ::testing::PrintToString(lines);
            }
            if (c.outputHas == "stale" || c.outputHas.empty()) {
                EXPECT_EQ(c.outputHas, output);
            } else {
                EXPECT_NE(std::string::npos, output.find(c.outputHas)) << output;
            }
        }
        EXPECT_EQ(-1, OraLibCheckDBStatus(&db.ctx()));
        EXPECT_EQ(-1, OraLibCheckDBStatusAndArchiveLogMode(&db.ctx()));
        int count = -1;
        std::string dest = "none";
        bool isFRA = false;
        EXPECT_EQ(-1, OraLibGetNumberOfLogsToArchive(&db.ctx(), count, dest, isFRA));
        EXPECT_EQ(0, count);
        EXPECT_EQ("none", dest);
        EXPECT_FALSE(isFRA);
        unsigned long percent = 77;
        std::string group = "DATA";
        EXPECT_EQ(-1, OraLibGetDiskPercentFreeByLogsToArchive(&db.ctx(), percent, group, false));
        EXPECT_EQ(77u, percent);

        // A run that ended early leaves a thread that reaps its tool; the next case forks only
        // once it is gone (see WaitUntilSingleThreaded).
        ASSERT_TRUE(oratest::WaitUntilSingleThreaded());
        EXPECT_EQ(fdsBefore, oratest::OpenFds());
        EXPECT_TRUE(oratest::ZombieChildren().empty());
        EXPECT_FALSE(log.AnyContains(kSimPassword));
    }
}

// The log-backup decision over instances whose tools cannot run: no decision (-1), the node's
// database counts as not active, and the RAC status file records it as shut down.
TEST(BadToolTest, DecisionOverAnInstanceWhoseToolsCannotRun) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root: the tools run as a created Oracle user";
    oratest::Sandbox sb;
    oratest::OsUser user("zubadq");
    sb.SetRegistry("", "sPhysicalNodeName", sb.ClientName());
    struct Case {
        const char* name;
        std::function<std::string(int index)> home;  // makes the case's Oracle home
    };
    auto makeHome = [&](int index) {
        auto* home = new oratest::OracleHome(sb.Path("orahome" + std::to_string(index)));
        oratest::AllowTraversal(home->path());
        home->SetOracleBinary(user.gid());
        home->SetOwner(user.uid(), user.gid());
        return home;
    };
    std::vector<std::unique_ptr<oratest::OracleHome>> homes;
    const std::vector<Case> cases = {
        {"Oracle home that does not exist",
         [](int) { return std::string("/nonexistent/oracle/home"); }},
        {"sqlplus missing",
         [&](int i) {
             homes.emplace_back(makeHome(i));
             homes.back()->RemoveTool("sqlplus");
             return homes.back()->path();
         }},
        {"sqlplus that answers garbage",
         [&](int i) {
             homes.emplace_back(makeHome(i));
             oratest::OracleHome& h = *homes.back();
             h.RemoveTool("sqlplus");
             std::ifstream in(oratest::HelperPath("fake-tool"), std::ios::binary);
             {
                 std::ofstream out(h.BinPath("sqlplus"), std::ios::binary);
                 out << in.rdbuf();
             }
             ::chmod(h.BinPath("sqlplus").c_str(), 0755);
             std::ofstream(h.path() + "/plan") << "read\nout \\x01\\x9fgarb\\x00STATUS=OPEN;\nexit 0\n";
             h.SetOwner(user.uid(), user.gid());
             return h.path();
         }},
    };
    ZuCaptureLogSink log;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string homePath = c.home(++index);
        const std::string sid = "BADQ" + std::to_string(index);
        const unsigned long app = sb.AddOracleSubclient(oratest::OracleSetup(sid)
                                                            .Home(homePath)
                                                            .OsUser(user.name())
                                                            .Password(kSimPassword))
                                      .app;
        const unsigned long rac = sb.AddRacDatabase("RAC" + sid);
        sb.AddRacInstance(rac, sb.ClientId(),
                          oratest::RacSetup(sid + "R").Home(homePath).OsUser(user.name()).Password(
                              kSimPassword));
        const unsigned long racApp =
            sb.AddApplication(rac, ZU_APPTYPE_ORACLE_RAC, sb.AddBackupSet(rac, "G-" + sid));
        {
            ApplicationId handle(app);
            EXPECT_EQ(-1, CheckIfSubclientQualifyForBackup(&handle, 1, 1, 0));
        }
        {
            ApplicationId handle(racApp);
            EXPECT_EQ(0, CheckIfRACNodeActive(&handle));
            EXPECT_EQ(-1, CheckIfSubclientQualifyForBackup(&handle, 1, 1, 0));
            EXPECT_EQ("SHUTDOWN", oratest::ReadFile(OraLibRacStatusFilePath(racApp)));
        }
        EXPECT_TRUE(oratest::ZombieChildren().empty());
    }
    EXPECT_FALSE(log.AnyContains(kSimPassword));
}

// Real SQL*Plus output from public sources, none of it an answer to the library's scripts,
// served as the tool's whole output: every probe and measurement reads it as a failure.
std::string PlanText(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> TestDataFiles(const std::string& infix) {
    std::vector<std::string> files;
    const std::string dir = oratest::TestDataDir() + "/oracle-output";
    CQiDirectory listing;
    if (!listing.Open(dir, "*" + infix + "*.txt", false).Success()) return files;
    for (;;) {
        SQiDirEntry entry;
        bool end = false;
        if (!listing.GetEntry(&entry, end).Success() || end) break;
        files.push_back(dir + "/" + entry.name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(BadToolTest, RealOutputThatAnswersNothingFailsEveryProbeAndMeasurement) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root: the tools run as a created Oracle user";
    const std::vector<std::string> files = TestDataFiles("_sqlplus-");
    ASSERT_GE(files.size(), 30u) << "the shared test data is missing";
    oratest::SimInstance db("REAL");
    db.SetConnect((std::string("sys/") + kSimPassword + "@orclsvc as sysdba ").c_str());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        db.UseFakeTool("sqlplus", "read\nout " + PlanText(oratest::ReadFile(file)) + "\nexit 0\n");
        EXPECT_EQ(-1, OraLibCheckDBStatus(&db.ctx()));
        EXPECT_EQ(-1, OraLibCheckDBStatusAndArchiveLogMode(&db.ctx()));
        int count = -1;
        std::string dest;
        bool isFRA = false;
        EXPECT_EQ(-1, OraLibGetNumberOfLogsToArchive(&db.ctx(), count, dest, isFRA));
        EXPECT_EQ(0, count);
        unsigned long percent = 5;
        EXPECT_EQ(-1, OraLibGetDiskPercentFreeByLogsToArchive(&db.ctx(), percent, dest, true));
        EXPECT_EQ(5u, percent);
        ASSERT_TRUE(oratest::WaitUntilSingleThreaded());
    }
    EXPECT_TRUE(oratest::ZombieChildren().empty());
}

// Real RMAN logs cut anywhere: the parser classifies what is left or refuses it with its own
// error, and never fails otherwise.
TEST(BadToolTest, RmanLogsCutAnywhereParseOrAreRefused) {
    const std::vector<std::string> files = TestDataFiles("_rman-");
    ASSERT_GE(files.size(), 30u) << "the shared test data is missing";
    oratest::TempDir dir("badrman");
    const std::string cut = dir.Sub("cut.log");
    int refused = 0;
    int classified = 0;
    for (const std::string& file : files) {
        const std::string text = oratest::ReadFile(file);
        for (int part = 0; part <= 16; ++part) {
            const size_t at = text.size() * static_cast<size_t>(part) / 16;
            SCOPED_TRACE(file + " cut at " + std::to_string(at));
            WriteBytes(cut, text.substr(0, at));
            RMANLogParser parser;
            const CQiError err = parser.Parse(cut);
            if (at == 0) {
                EXPECT_EQ("RMAN Log File [" + cut + "] is empty", err.GetMessage());
            }
            if (err.IsError()) {
                EXPECT_EQ(RMAN_PARSE_ERROR, err.GetErrorCode()) << err.AsString();
                EXPECT_TRUE(parser.m_knownIssues.empty());
                ++refused;
            } else {
                // One classification, or none for an SBT load failure with an unknown number.
                EXPECT_LE(parser.m_knownIssues.size(), 1u);
                ++classified;
            }
        }
    }
    // Both outcomes occur: most cuts still hold an RMAN run, the empty ones do not.
    EXPECT_GE(refused, static_cast<int>(files.size()));
    EXPECT_GT(classified, 0);
}

// ---- Unreadable folders ---------------------------------------------------------------------------

class UnreadableFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!oratest::IsRoot()) GTEST_SKIP() << "needs root to run the calls as another user";
        m_user.reset(new oratest::OsUser("zubad"));
        ASSERT_EQ(0, ::chmod(m_dir.path().c_str(), 0755));
    }
    std::string Sub(const std::string& relative) const { return m_dir.Sub(relative); }
    void MakeDir(const std::string& path, mode_t mode) {
        ASSERT_TRUE(CQiDirectory::Create(path, true, mode).Success()) << path;
        ASSERT_EQ(0, ::chmod(path.c_str(), mode));
    }

    oratest::TempDir m_dir{"badinput"};
    std::unique_ptr<oratest::OsUser> m_user;
};

TEST_F(UnreadableFolderTest, EachOperationReportsItAndRemovesNothing) {
    // A root folder the user may neither list nor enter, holding a log and a file.
    MakeDir(Sub("closed"), 0700);
    const std::string log = Sub("closed/rman.log");
    WriteBytes(log, "Recovery Manager: Release 19.0.0.0.0 - Production\n\nRMAN> exit\n");
    // A folder the user may list but whose inner folder is closed.
    MakeDir(Sub("mp/ZU_APP_DUMPS/guid/inner"), 0755);
    ASSERT_EQ(0, ::chmod(Sub("mp/ZU_APP_DUMPS/guid/inner").c_str(), 0700));
    const std::string piece = Sub("mp/ZU_APP_DUMPS/guid/inner/arch_1.dbf");
    WriteBytes(piece, "x");

    struct Case {
        const char* name;
        std::function<std::string()> body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"RMAN log in a closed folder",
         [log] {
             RMANLogParser parser;
             CQiError err = parser.Parse(log);
             return std::to_string(err.IsError()) + " " + std::to_string(err.GetErrorCode()) +
                    " " + std::to_string(parser.m_knownIssues.size());
         },
         "1 " + std::to_string(EACCES) + " 0"},
        {"counting the logs of a closed folder",
         [this] {
             std::string dir = Sub("closed");
             int count = -1;
             const int rc = OraLibGetNumLogsOnDisk(nullptr, dir, count);
             return std::to_string(rc) + " " + std::to_string(count);
         },
         "-1 0"},
        {"emptying a closed folder",
         [this] { return std::to_string(CleanupDir(Sub("closed").c_str(), nullptr)); }, "-1"},
        {"log backups below a closed folder",
         [this] {
             OscSweepCheck check(1, nullptr);
             const bool data = check.mountPathContainsAnyData(Sub("mp/ZU_APP_DUMPS/guid"),
                                                              ZU_APPTYPE_ORACLE);
             return std::to_string(data) + " " + std::to_string(check.lastScanFailed());
         },
         "0 1"},
        {"removing a tree with a closed folder",
         [this] {
             OscSweepCheck check(1, nullptr);
             App::DeleteSubclientToMountPathMapReq request;
             // Nothing to unmap: the call only removes the folders it is given.
             const bool ok = check.deleteInactiveMountPaths(
                 request, std::vector<std::string>{Sub("mp/ZU_APP_DUMPS/guid")});
             return std::to_string(ok);
         },
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        const std::string report = RunAs(*m_user, c.body, &status);
        EXPECT_EQ(0, status);
        EXPECT_EQ(c.expected, report);
        EXPECT_TRUE(Exists(log)) << "the closed folder lost its log";
        EXPECT_TRUE(Exists(piece)) << "the log backup below the closed folder was removed";
    }
}

// ---- Truncated messages and a peer that breaks off -------------------------------------------

class BadCleanupPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Network waits of 600 units end in 3 seconds.
        m_sb.SetRegistry("Base", "nZUNETTIMEOUTUNITMS", "5");
        m_dest = m_sb.AddClient("clonehost", "clonehost.example.com");
        const std::string modulon = m_sb.InstallDir() + "/Modulon";
        ASSERT_EQ(0, ::mkdir(modulon.c_str(), 0755));
        std::ifstream in(oratest::HelperPath("bad-peer"), std::ios::binary);
        ASSERT_TRUE(in.good()) << oratest::HelperPath("bad-peer");
        {
            std::ofstream out(modulon + "/ZaVivArize", std::ios::binary);
            out << in.rdbuf();
        }
        ASSERT_EQ(0, ::chmod((modulon + "/ZaVivArize").c_str(), 0755));
        m_snap.setSourceVolume("/dev/vg0/oradata");
        m_snap.setSnapVolume("/dev/vg0/oradata-snap");
        m_snap.addMetaData(SMMetaDataInfo(38, "clone of PROD"));
    }
    void TearDown() override { ::unsetenv("ZU_BAD_PEER_MODE"); }

    std::string Metadata() {
        std::unique_ptr<Mdn::OracleTestCloneMetaData> meta(
            NewCloneMeta(m_dest, 8000 + ::getpid() % 1000));
        std::string text;
        EXPECT_EQ(0, meta->serialize(text, false));
        return text;
    }

    oratest::Sandbox m_sb;
    unsigned long m_dest = 0;
    SMVolSnapInfo m_snap;
};

// Metadata cut anywhere is refused before any process starts: the operation fails with its
// missing-parameters line.
TEST_F(BadCleanupPeerTest, TruncatedMetadataStartsNothing) {
    const std::string full = Metadata();
    ASSERT_GT(full.size(), 100u);
    for (size_t cut = 0; cut < full.size(); cut += full.size() / 23 + 1) {
        const std::string part = full.substr(0, cut);
        SCOPED_TRACE("cut at " + std::to_string(cut));
        ZuCaptureLogSink log;
        EXPECT_EQ(-1, shutDownOracleDatabase(&m_snap, part.c_str()));
        EXPECT_TRUE(
            log.HasText("TODO:Handle Unable to get required parameters from cleanup meta data"));
        EXPECT_FALSE(log.AnyContains("After StartProcess ZaVivArizePid="));
    }
}

// A clean-up process that connects and then breaks off in the middle of its attach request, or
// sends something that is no frame at all: the operation fails with the reply error and does not
// hang. The helper's own exit status shows that it got as far as it meant to.
TEST_F(BadCleanupPeerTest, PeerThatBreaksOffInTheMiddleOfAMessage) {
    struct Case {
        const char* mode;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"silent-close", "peer closed the connection [" + std::to_string(ECONNRESET) + "]"},
        {"half-header", "peer closed the connection in the middle of a frame (8 of 16 bytes) [" +
                            std::to_string(EPROTO) + "]"},
        {"half-payload",
         "peer closed the connection in the middle of a frame (26 of 116 bytes) [" +
             std::to_string(EPROTO) + "]"},
        {"bad-magic", ""},  // the text names the bad magic; checked by prefix below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ::setenv("ZU_BAD_PEER_MODE", c.mode, 1);
        ZuCaptureLogSink log;
        EXPECT_EQ(-1, shutDownOracleDatabase(&m_snap, Metadata().c_str()));
        bool found = false;
        for (const std::string& text : log.Texts()) {
            if (text.compare(0, 26, "ReplyAttach received error") != 0) continue;
            found = true;
            if (!c.error.empty()) {
                EXPECT_EQ("ReplyAttach received error " + c.error + " ", text);
            } else {
                EXPECT_NE(std::string::npos, text.find("[" + std::to_string(EPROTO) + "]"))
                    << text;
            }
        }
        EXPECT_TRUE(found);
        EXPECT_FALSE(log.AnyContains("Sending msgType"));
    }
}

}  // namespace

// The platform's file registry: storage format, bad content, focus, folders, concurrency.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "OsUsers.h"
#include "RunTool.h"
#include "TempRegistry.h"
#include "TestPaths.h"
#include "platform/Registry.h"

namespace {

using oratest::TempRegistry;

std::set<std::string> FolderNames(const std::string& path) {
    std::set<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        }
        closedir(dir);
    }
    return names;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(PlatformRegistry, ValuesSurviveARoundTripWhateverTheirCharacters) {
    TempRegistry reg(false);
    const std::vector<std::string> values = {"plain",
                                             "with blanks inside",
                                             " leading blank",
                                             "trailing blank ",
                                             "",
                                             "tab\there",
                                             "line\nbreak",
                                             "carriage\rreturn",
                                             "back\\slash",
                                             "\\e",
                                             "\\s",
                                             "ends with backslash\\",
                                             "  ",
                                             "#not a comment",
                                             "key value",
                                             "\xc3\xa9t\xc3\xa9",
                                             "bell\x07 del\x7f esc\x1b",
                                             "\\x41 stays",
                                             "\\x4"};
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("value [" + values[i] + "]");
        const std::string key = "k" + std::to_string(i);
        ZUPlatformInfo writer;
        ASSERT_EQ(ZU_REG_OK, writer.setRegString("Custom", key.c_str(), values[i].c_str()));
    }
    // Read back through fresh objects: nothing may depend on the writer's memory.
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("value [" + values[i] + "]");
        std::string got = "unset";
        ZUPlatformInfo reader;
        ASSERT_NE(0, reader.getString("Custom", ("k" + std::to_string(i)).c_str(), &got));
        EXPECT_EQ(values[i], got);
    }
}

TEST(PlatformRegistry, FileHoldsKeyBlankValueLines) {
    TempRegistry reg(false);
    reg.Set("Base", "dTARVIKHOME", "/opt/product");
    reg.Set("Base", "sName", "");
    EXPECT_EQ("dTARVIKHOME /opt/product\nsName \\e\n",
              oratest::ReadFile(reg.InstanceDir() + "/Base/.properties"));
}

TEST(PlatformRegistry, HandWrittenFilesAreRead) {
    TempRegistry reg(false);
    reg.WriteRaw("EventManager",
                 "# comment line\r\n"
                 "dEVLOGDIR\t  /var/log/zu  \r\n"
                 "\n"
                 "nDebugLevel 7\n"
                 "nDebugLevel 9\n"
                 "path C:\\data\\x\n");
    ZUPlatformInfo info;
    std::string value;
    ASSERT_NE(0, info.getString("EventManager", "dEVLOGDIR", &value));
    EXPECT_EQ("/var/log/zu", value);
    int level = 0;
    ASSERT_NE(0, info.getRegInt("EventManager", "nDebugLevel", &level));
    EXPECT_EQ(9, level) << "the last line of a key wins";
    ASSERT_NE(0, info.getString("EventManager", "path", &value));
    EXPECT_EQ("C:\\data\\x", value) << "a backslash that starts no escape stands for itself";
    EXPECT_EQ(0, info.getString("EventManager", "#", &value));
}

TEST(PlatformRegistry, BadContentReadsAsAbsent) {
    struct Case {
        const char* name;
        std::string text;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"key without value", "keyonly\n", "keyonly"},
        {"key and blanks only", "keyonly   \n", "keyonly"},
        {"control byte",
         std::string("bin\x01"
                     "ary value\n"),
         "bin\x01"
         "ary"},
        {"control byte in value", std::string("k v\x02x\n"), "k"},
        {"nul byte in key", std::string("k\0y v\n", 6), "k"},
        {"nul byte in value", std::string("k v\0x\n", 6), "k"},
        {"no line end", "k", "k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRegistry reg(false);
        reg.WriteRaw("S", "good 1\n" + c.text);
        ZUPlatformInfo info;
        std::string value = "untouched";
        EXPECT_EQ(0, info.getString("S", c.key, &value));
        EXPECT_EQ("untouched", value);
        char buffer[16] = "junk";
        int size = sizeof buffer;
        EXPECT_EQ(0, info.getString("S", c.key, buffer, &size));
        EXPECT_STREQ("", buffer);
        int number = 5;
        EXPECT_EQ(0, info.getRegInt("S", c.key, &number));
        EXPECT_EQ(5, number);
        // A bad line does not spoil the good ones beside it.
        EXPECT_NE(0, info.getRegInt("S", "good", &number));
        EXPECT_EQ(1, number);
    }
}

TEST(PlatformRegistry, RandomBinaryFileNeverCrashesAReader) {
    TempRegistry reg(false);
    std::string junk;
    unsigned state = 12345;
    for (int i = 0; i < 64 * 1024; ++i) {
        state = state * 1103515245u + 12345u;
        junk += static_cast<char>(state >> 16);
    }
    reg.WriteRaw("Junk", junk);
    ZUPlatformInfo info;
    std::string value;
    for (const char* key : {"a", "k", "\x7f", "dEVLOGDIR"}) {
        info.getString("Junk", key, &value);  // must simply return
    }
    // And a writer can still add a key: the new key is appended, the junk stays as it was
    // (whatever a reader skips is still somebody's data).
    ASSERT_EQ(ZU_REG_OK, info.setRegString("Junk", "fresh", "yes"));
    ASSERT_NE(0, info.getString("Junk", "fresh", &value));
    EXPECT_EQ("yes", value);
    const std::string after = oratest::ReadFile(reg.InstanceDir() + "/Junk/.properties");
    EXPECT_EQ(junk, after.substr(0, junk.size()));
    EXPECT_EQ("fresh yes\n", after.substr(after.rfind('\n', after.size() - 2) + 1));
}

TEST(PlatformRegistry, MissingOrUnreadablePlacesReadAsAbsent) {
    TempRegistry reg(false);
    std::string value = "untouched";
    {
        SCOPED_TRACE("missing section folder");
        EXPECT_EQ(0, ZUPlatformInfo().getString("Nowhere", "k", &value));
    }
    {
        SCOPED_TRACE(".properties is a folder");
        ASSERT_EQ(0, mkdir((reg.InstanceDir()).c_str(), 0755));
        ASSERT_EQ(0, mkdir((reg.InstanceDir() + "/Odd").c_str(), 0755));
        ASSERT_EQ(0, mkdir((reg.InstanceDir() + "/Odd/.properties").c_str(), 0755));
        EXPECT_EQ(0, ZUPlatformInfo().getString("Odd", "k", &value));
        // A write cannot replace it either, and says so.
        EXPECT_EQ(ZU_REG_ERROR, ZUPlatformInfo().setRegString("Odd", "k", "v"));
    }
    {
        SCOPED_TRACE("missing root");
        oratest::TempDir dir;
        setenv("ZU_REGISTRY_DIR", dir.Sub("not/there").c_str(), 1);
        EXPECT_EQ(0, ZUPlatformInfo().getString("Base", "dTARVIKHOME", &value));
        EXPECT_EQ(nullptr, ZUPI_Base::getTarvikDirectory());
        setenv("ZU_REGISTRY_DIR", reg.Root().c_str(), 1);
    }
    EXPECT_EQ("untouched", value);
    if (geteuid() != 0) {
        SCOPED_TRACE("unreadable file");
        reg.Set("Locked", "k", "v");
        ASSERT_EQ(0, chmod((reg.InstanceDir() + "/Locked/.properties").c_str(), 0));
        EXPECT_EQ(0, ZUPlatformInfo().getString("Locked", "k", &value));
    }
}

TEST(PlatformRegistry, WriteCreatesMissingFolders) {
    oratest::TempDir dir;
    TempRegistry reg(false);
    const std::string root = dir.Sub("deep/er/root");
    setenv("ZU_REGISTRY_DIR", root.c_str(), 1);
    ZUPlatformInfo info;
    ASSERT_EQ(ZU_REG_OK, info.setRegInt("Outer/Inner", "n", 3));
    EXPECT_TRUE(Exists(root + "/Instance001/Outer/Inner/.properties"));
    int n = 0;
    ASSERT_NE(0, info.getRegInt("~Outer/Inner", "n", &n)) << "a leading ~ names the same section";
    EXPECT_EQ(3, n);
    setenv("ZU_REGISTRY_DIR", reg.Root().c_str(), 1);
}

TEST(PlatformRegistry, CallerBufferIsNeverOverrun) {
    TempRegistry reg(false);
    const std::string value(300, 'v');
    reg.Set("S", "long", value);
    for (int size : {1, 2, 10, 299, 300, 301, 400}) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::vector<char> buffer(static_cast<std::size_t>(size) + 16, '#');
        int inOut = size;
        ASSERT_NE(0, ZUPlatformInfo().getString("S", "long", buffer.data(), &inOut));
        const std::size_t copied = std::min<std::size_t>(value.size(), size - 1);
        EXPECT_EQ(std::string(copied, 'v'), std::string(buffer.data()));
        EXPECT_EQ(300, inOut) << "the full length tells the caller the value was cut";
        for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i) {
            ASSERT_EQ('#', buffer[i]) << "byte " << i << " written past the buffer";
        }
    }
    char untouched[4] = "abc";
    int zero = 0;
    EXPECT_EQ(0, ZUPlatformInfo().getString("S", "long", untouched, &zero));
    EXPECT_STREQ("abc", untouched);
    EXPECT_EQ(0, ZUPlatformInfo().getString("S", "long", static_cast<char*>(nullptr), &zero));
    EXPECT_EQ(0, ZUPlatformInfo().getString("S", "long", untouched, nullptr));
}

TEST(PlatformRegistry, SetStringStoresAtMostSizeBytes) {
    TempRegistry reg(false);
    ZUPlatformInfo info;
    ASSERT_NE(0, info.setString("S", "cut", "abcdef", 3));
    ASSERT_NE(0, info.setString("S", "all", "abcdef", -1));
    ASSERT_NE(0, info.setString("S", "short", "ab", 10));
    EXPECT_EQ(0, info.setString("S", "null", nullptr, 3));
    std::string value;
    ASSERT_NE(0, info.getString("S", "cut", &value));
    EXPECT_EQ("abc", value);
    ASSERT_NE(0, info.getString("S", "all", &value));
    EXPECT_EQ("abcdef", value);
    ASSERT_NE(0, info.getString("S", "short", &value));
    EXPECT_EQ("ab", value);
    EXPECT_EQ(0, info.getString("S", "null", &value));
}

TEST(PlatformRegistry, IntegersAndNumbersParseStrictly) {
    TempRegistry reg(false);
    struct Case {
        std::string text;
        bool isInt;
        int intValue;
        bool isNumber;
        unsigned long number;
    };
    const std::vector<Case> cases = {
        {"42", true, 42, true, 42},
        {" -7 ", true, -7, false, 0},
        {"2147483647", true, INT_MAX, true, 2147483647UL},
        {"2147483648", false, 0, true, 2147483648UL},
        {"-2147483648", true, INT_MIN, false, 0},
        {"12abc", false, 0, false, 0},
        {"0x1F", false, 0, true, 31},
        {"18446744073709551615", false, 0, true, 18446744073709551615UL},
        {"18446744073709551616", false, 0, false, 0},
        {"", false, 0, false, 0},
        {"0x", false, 0, false, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("text [" + cases[i].text + "]");
        const std::string key = "n" + std::to_string(i);
        reg.Set("Numbers", key, cases[i].text);
        ZUPlatformInfo info;
        int asInt = 99;
        EXPECT_EQ(cases[i].isInt, info.getRegInt("Numbers", key.c_str(), &asInt) != 0);
        EXPECT_EQ(cases[i].isInt ? cases[i].intValue : 99, asInt);
        unsigned long asNumber = 77;
        EXPECT_EQ(cases[i].isNumber, info.getNumber("Numbers", key.c_str(), &asNumber) != 0);
        EXPECT_EQ(cases[i].isNumber ? cases[i].number : 77UL, asNumber);
    }
}

TEST(PlatformRegistry, DeleteRemovesOneKeyOnly) {
    TempRegistry reg(false);
    reg.Set("S", "a", "1");
    reg.Set("S", "b", "2");
    ZUPlatformInfo info;
    EXPECT_EQ(ZU_REG_OK, info.delRegField("S", "a"));
    EXPECT_EQ(ZU_REG_OK, info.delRegField("S", "a")) << "deleting an absent key is success";
    std::string value;
    EXPECT_EQ(0, info.getString("S", "a", &value));
    ASSERT_NE(0, info.getString("S", "b", &value));
    EXPECT_EQ("2", value);
}

TEST(PlatformRegistry, BadSectionAndKeyNamesAreRefusedAndStayInsideTheRoot) {
    TempRegistry reg(false);
    struct Case {
        const char* section;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"..", "k"},        {"../escape", "k"}, {"a/../../b", "k"}, {"a/./b", "k"},
        {"bad\nname", "k"}, {"S", ""},          {"S", "two words"}, {"S", "#hash"},
        {"S", "tab\tkey"},  {"S", "line\nkey"}, {"S", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("section [") + c.section + "] key [" + (c.key ? c.key : "null") +
                     "]");
        ZUPlatformInfo info;
        EXPECT_EQ(ZU_REG_ERROR, info.setRegString(c.section, c.key, "v"));
        EXPECT_EQ(0, info.setString(c.section, c.key, "v", -1));
        std::string value;
        EXPECT_EQ(0, info.getString(c.section, c.key, &value));
    }
    EXPECT_EQ(std::set<std::string>{}, FolderNames(reg.Root()));
    EXPECT_EQ(std::set<std::string>{"registry"}, FolderNames(reg.Dir()));
}

TEST(PlatformRegistry, ExpandKeyNameAndFocus) {
    TempRegistry reg(false);
    ZUPlatformInfo info;
    EXPECT_EQ("Instance001", info.getFocus());
    EXPECT_EQ(reg.Root() + "/Instance001/OracleSapAgent", info.expandKeyName("~OracleSapAgent"));
    EXPECT_EQ(reg.Root() + "/Instance001/OracleSapAgent", info.expandKeyName("OracleSapAgent"));
    EXPECT_EQ(reg.Root() + "/Instance001", info.expandKeyName("~"));
    EXPECT_EQ("", info.expandKeyName("~../x"));
    EXPECT_EQ("", info.expandKeyName(nullptr));
    EXPECT_EQ(-1, info.setFocus("../Instance002"));
    EXPECT_EQ(-1, info.setFocus(""));
    EXPECT_EQ("Instance001", info.getFocus());
    ASSERT_EQ(0, info.setFocus("Instance002"));
    EXPECT_EQ(reg.Root() + "/Instance002/DocumentumMDN", info.expandKeyName("~DocumentumMDN"));

    // Values of one instance are not seen through another.
    ASSERT_EQ(ZU_REG_OK, info.setRegString("Base", "k", "two"));
    std::string value;
    EXPECT_EQ(0, ZUPlatformInfo().getString("Base", "k", &value));

    // The process focus follows ZuInstanceName when it names a valid instance.
    setenv("ZuInstanceName", "Instance002", 1);
    EXPECT_EQ("Instance002", ZUPI_Focus::getFocus());
    ASSERT_NE(0, ZUPlatformInfo().getString("Base", "k", &value));
    EXPECT_EQ("two", value);
    setenv("ZuInstanceName", "../etc", 1);
    EXPECT_EQ("Instance001", ZUPI_Focus::getFocus());
    unsetenv("ZuInstanceName");
}

TEST(PlatformRegistry, EmptySectionIsTheInstanceFolder) {
    TempRegistry reg(false);
    ZUPlatformInfo info;
    ASSERT_NE(0, info.setString("", "sPhysicalNodeName", "node1", -1));
    EXPECT_TRUE(Exists(reg.InstanceDir() + "/.properties"));
    std::string value;
    ASSERT_NE(0, info.getString(nullptr, "sPhysicalNodeName", &value));
    EXPECT_EQ("node1", value);
}

TEST(PlatformRegistry, WritesLeaveNoTemporaryFiles) {
    TempRegistry reg(false);
    for (int i = 0; i < 20; ++i) reg.Set("S", "k" + std::to_string(i % 3), std::to_string(i));
    reg.Delete("S", "k0");
    EXPECT_EQ((std::set<std::string>{".lock", ".properties"}),
              FolderNames(reg.InstanceDir() + "/S"));
}

TEST(PlatformRegistry, RoundTripAcrossTwoProcesses) {
    TempRegistry reg(false);
    const std::string helper = oratest::HelperPath("registry_client");
    auto put = oratest::RunTool({helper, "put", "Shared", "fromChild", "child value"});
    ASSERT_EQ(0, put.exitCode) << put.err;
    std::string value;
    ASSERT_NE(0, ZUPlatformInfo().getString("Shared", "fromChild", &value));
    EXPECT_EQ("child value", value);

    reg.Set("Shared", "fromParent", " parent\tvalue\n");
    auto get = oratest::RunTool({helper, "get", "Shared", "fromParent"});
    ASSERT_EQ(0, get.exitCode) << get.err;
    EXPECT_EQ(" parent\tvalue\n", get.out);
    EXPECT_EQ(1, oratest::RunTool({helper, "get", "Shared", "absent"}).exitCode);
}

TEST(PlatformRegistry, ConcurrentWritersOfOneSectionLoseNoKey) {
    TempRegistry reg(false);
    const std::string helper = oratest::HelperPath("registry_client");
    const int writers = 4, keys = 40;
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = oratest::StartQuiet(
            {helper, "set", "Busy", "w" + std::to_string(w) + "_", std::to_string(keys)});
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    for (std::size_t w = 0; w < pids.size(); ++w) {
        ASSERT_EQ(0, oratest::WaitExit(pids[w])) << "writer " << w;
    }
    ZUPlatformInfo info;
    for (int w = 0; w < writers; ++w) {
        for (int k = 0; k < keys; ++k) {
            const std::string key = "w" + std::to_string(w) + "_" + std::to_string(k);
            std::string value;
            ASSERT_NE(0, info.getString("Busy", key.c_str(), &value)) << key << " was lost";
            EXPECT_EQ("value-" + std::to_string(k) + "-" + std::to_string(pids[w]), value);
        }
    }
}

TEST(PlatformRegistry, InstallationAndHostFacts) {
    TempRegistry reg;
    ASSERT_NE(nullptr, ZUPI_Base::getTarvikDirectory());
    EXPECT_EQ(reg.Home(), ZUPI_Base::getTarvikDirectory());
    EXPECT_EQ(reg.Temp(), std::string(ZUPI_Base::getTarvikTempDirectory()));
    EXPECT_EQ(reg.BaseHome(), std::string(ZUPI_Base::getHomeDirectory()));
    reg.Delete("Base", "dBASEHOME");
    EXPECT_EQ(nullptr, ZUPI_Base::getHomeDirectory());

    EXPECT_EQ("testclient", ZUPI_Focus::getFocusClientName(true));
    reg.Set("Base", "sClientName", "other", "Instance002");
    reg.Set("Base", "dJOBRESULTSDIR", "/results/two", "Instance002");
    std::list<std::string> clients = {"stale"};
    EXPECT_EQ(2, ZUPlatformInfo().getClientList(clients));
    EXPECT_EQ((std::list<std::string>{"testclient", "other"}), clients);

    ZUPI_CommClient comm;
    EXPECT_EQ(reg.JobResults(), comm.getJobResultsDirectory("testclient"));
    EXPECT_EQ("/results/two", comm.getJobResultsDirectory("other"));
    EXPECT_EQ("/results/two", comm.getJobResultsDirectory("Instance002"));
    EXPECT_EQ(reg.JobResults(), comm.getJobResultsDirectory("unknown"));

    reg.Delete("Base", "sClientName");
    EXPECT_EQ("", ZUPI_Focus::getFocusClientName(false));
    EXPECT_EQ("", ZUPI_Focus::getFocusClientName(true)) << "no machine name configured either";
    reg.Set("Base", "sPhysicalMachine", "phys01");
    EXPECT_EQ("phys01", ZUPI_Focus::getFocusClientName(true));
    EXPECT_EQ("phys01", ZUPlatformInfo().getPhysicalMachine());

    reg.Set("ClientHosts", "clientA", "hosta.example.com");
    // A registry value is no source of mangled names (the management database is, and there
    // is none here): a value in the old section is not taken.
    reg.Set("MangledHostNames", "hosta.example.com", "hosta*hosta*8400");
    char host[8];
    ASSERT_NE(0, ZUPlatformInfo().getClientHostName("clientA", host, sizeof host));
    EXPECT_STREQ("hosta.e", host);
    EXPECT_EQ(0, ZUPlatformInfo().getClientHostName("nobody", host, sizeof host));
    EXPECT_STREQ("", host);
    std::string mangled = "untouched";
    EXPECT_EQ(0, ZUPlatformInfo().getClientHostNameMangled("clientA", mangled));
    EXPECT_EQ(0, ZUPlatformInfo().getClientHostNameMangled("hosta.example.com", mangled));
    EXPECT_EQ(0, ZUPlatformInfo().getClientHostNameMangled("nobody", mangled));
    EXPECT_EQ("untouched", mangled);

    EXPECT_EQ(0, ZUPlatformInfo().getZUPlatformType());
    reg.Set("Base", "nPlatformType", "1");
    EXPECT_EQ(1, ZUPlatformInfo().getZUPlatformType());
}

}  // namespace

namespace {

struct FileState {
    bool exists = false;
    bool isLink = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string content;
};

FileState StateOf(const std::string& path) {
    FileState state;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return state;
    state.exists = true;
    state.isLink = S_ISLNK(st.st_mode);
    state.mode = st.st_mode & 07777;
    state.uid = st.st_uid;
    state.gid = st.st_gid;
    if (S_ISREG(st.st_mode)) state.content = oratest::ReadFile(path);
    return state;
}

std::string ManyKeys(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "key" + std::to_string(i) + " value " + std::to_string(i) + "\n";
    }
    return text;
}

// Runs one registry write as another user, in a child process; the write's result.
int SetAsUser(uid_t uid, gid_t gid, const char* section, const char* key, const char* value) {
    pid_t pid = fork();
    if (pid < 0) return -100;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0) {
            _exit(100);
        }
        _exit(ZUPlatformInfo().setRegString(section, key, value) == ZU_REG_OK ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -101;
    return WEXITSTATUS(status) == 0 ? ZU_REG_OK : WEXITSTATUS(status) == 1 ? ZU_REG_ERROR : -102;
}

}  // namespace

// A write changes the line of its key and nothing else of what is there: not the other lines,
// not the file's mode or owner, not a file it cannot read.
TEST(PlatformRegistry, WriteKeepsWhatItDoesNotOwn) {
    if (!oratest::IsRoot()) GTEST_SKIP() << "needs root to create a user and hand files to it";
    oratest::OsUser other("zureg");
    const std::string big = ManyKeys(100000);
    const std::string tooLarge = "keep me\n" + std::string(5 * 1024 * 1024, 'x') + "\n";

    struct Case {
        const char* name;
        // Puts the section file in place; `file` is its path, `folder` the section folder.
        std::function<void(const std::string& folder, const std::string& file)> prepare;
        const char* key;
        const char* value;  // null: delete the key
        bool asOther;       // write as `other` instead of root
        bool succeeds;
        // The file afterwards; null: exactly as it was before the write.
        std::function<std::string(const std::string& before)> expected;
        mode_t mode;  // expected mode afterwards (0: as before)
        bool ownerKept;
    };
    auto writeFile = [](const std::string& path, const std::string& text, mode_t mode) {
        FILE* f = fopen(path.c_str(), "we");
        ASSERT_NE(nullptr, f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        ASSERT_EQ(0, chmod(path.c_str(), mode));
    };
    const std::string commented =
        "# set by the administrator\r\n"
        "\n"
        "keyonly\n"
        "bin\x01"
        "ary value\n"
        "old 1\r\n"
        "  # indented note\n"
        "dup first\n"
        "other 2\n"
        "dup second\n";
    const std::vector<Case> cases = {
        {"0600 file of another user",
         [&](const std::string&, const std::string& file) {
             writeFile(file, "# secrets\nsInternal abc\n", 0600);
             ASSERT_EQ(0, chown(file.c_str(), other.uid(), other.gid()));
         },
         "new", "v", false, true,
         [](const std::string& before) { return before + "new v\n"; }, 0600, true},
        {"comments, skipped lines and line ends stay; the key's line changes in place",
         [&](const std::string&, const std::string& file) { writeFile(file, commented, 0644); },
         "old", "3", false, true,
         [](const std::string& before) {
             std::string after = before;
             after.replace(after.find("old 1\r\n"), 7, "old 3\r\n");
             return after;
         },
         0644, true},
        {"a key on several lines: the last one, which readers take, changes",
         [&](const std::string&, const std::string& file) { writeFile(file, commented, 0640); },
         "dup", "third", false, true,
         [](const std::string& before) {
             std::string after = before;
             after.replace(after.find("dup second\n"), 11, "dup third\n");
             return after;
         },
         0640, true},
        {"a deleted key loses every line, so no older one comes back",
         [&](const std::string&, const std::string& file) { writeFile(file, commented, 0644); },
         "dup", nullptr, false, true,
         [](const std::string& before) {
             std::string after = before;
             after.erase(after.find("dup first\n"), 10);
             after.erase(after.find("dup second\n"), 11);
             return after;
         },
         0644, true},
        {"no line end at the end of the file",
         [&](const std::string&, const std::string& file) { writeFile(file, "a 1\n# last", 0644); },
         "b", "2", false, true, [](const std::string&) { return std::string("a 1\n# last\nb 2\n"); },
         0644, true},
        {"a symbolic link is not replaced",
         [&](const std::string& folder, const std::string& file) {
             writeFile(folder + "/elsewhere", "a 1\nb 2\n", 0644);
             ASSERT_EQ(0, symlink("elsewhere", file.c_str()));
         },
         "new", "v", false, false, nullptr, 0, true},
        {"too large to read", [&](const std::string&, const std::string& file) { writeFile(file, tooLarge, 0644); },
         "new", "v", false, false, nullptr, 0, true},
        {"not a regular file",
         [&](const std::string&, const std::string& file) { ASSERT_EQ(0, mkfifo(file.c_str(), 0644)); },
         "new", "v", false, false, nullptr, 0, true},
        {"unreadable by the writer",
         [&](const std::string& folder, const std::string& file) {
             writeFile(file, "a 1\nb 2\n", 0600);
             // The writer may create files in the folder, so only the read can stop it.
             ASSERT_EQ(0, chmod(folder.c_str(), 0777));
         },
         "new", "v", true, false, nullptr, 0, true},
        {"100,000 keys", [&](const std::string&, const std::string& file) { writeFile(file, big, 0644); },
         "key50000", "changed", false, true,
         [](const std::string& before) {
             std::string after = before;
             const std::string line = "key50000 value 50000\n";
             after.replace(after.find(line), line.size(), "key50000 changed\n");
             return after;
         },
         0644, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRegistry reg(false);
        const std::string folder = reg.InstanceDir() + "/S";
        const std::string file = folder + "/.properties";
        // Reachable by the other user; only what a case sets up may stop its write.
        ASSERT_EQ(0, chmod(reg.Dir().c_str(), 0755));
        ASSERT_EQ(0, chmod(reg.Root().c_str(), 0755));
        ASSERT_EQ(0, mkdir(reg.InstanceDir().c_str(), 0755));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        c.prepare(folder, file);
        if (HasFatalFailure()) return;
        const FileState before = StateOf(file);
        ASSERT_TRUE(before.exists);

        int rc;
        if (c.asOther) {
            rc = SetAsUser(other.uid(), other.gid(), "S", c.key, c.value);
        } else if (c.value) {
            rc = ZUPlatformInfo().setRegString("S", c.key, c.value);
        } else {
            rc = ZUPlatformInfo().delRegField("S", c.key);
        }
        EXPECT_EQ(c.succeeds ? ZU_REG_OK : ZU_REG_ERROR, rc);

        const FileState after = StateOf(file);
        ASSERT_TRUE(after.exists);
        EXPECT_EQ(before.isLink, after.isLink);
        if (c.expected) {
            EXPECT_TRUE(c.expected(before.content) == after.content)
                << "file now:\n" << after.content.substr(0, 400);
        } else {
            EXPECT_TRUE(before.content == after.content) << "file now:\n" << after.content.substr(0, 400);
        }
        EXPECT_EQ(c.mode ? c.mode : before.mode, after.mode) << std::oct << after.mode;
        if (c.ownerKept) {
            EXPECT_EQ(before.uid, after.uid);
            EXPECT_EQ(before.gid, after.gid);
        }
        if (c.succeeds) {
            std::string value;
            if (c.value) {
                ASSERT_NE(0, ZUPlatformInfo().getString("S", c.key, &value));
                EXPECT_EQ(c.value, value);
            } else {
                EXPECT_EQ(0, ZUPlatformInfo().getString("S", c.key, &value));
            }
        }
        if (before.isLink) {
            EXPECT_EQ("a 1\nb 2\n", oratest::ReadFile(folder + "/elsewhere")) << "link target changed";
        }
        EXPECT_EQ((std::set<std::string>{".lock", ".properties"}),
                  [&] {
                      auto names = FolderNames(folder);
                      names.erase("elsewhere");
                      return names;
                  }())
            << "a temporary file was left behind";
    }
}

TEST(PlatformRegistry, NewSectionFileIsNotWritableByOthers) {
    TempRegistry reg(false);
    const mode_t old = umask(0);  // even without a umask to help
    const int rc = ZUPlatformInfo().setRegString("Fresh", "k", "v");
    umask(old);
    ASSERT_EQ(ZU_REG_OK, rc);
    const FileState state = StateOf(reg.InstanceDir() + "/Fresh/.properties");
    EXPECT_EQ(0640u, state.mode) << std::oct << state.mode;
}

// A write that returned is on disk: the file's data before the rename, the folder entry the
// rename made after it. The system calls are watched with strace on a second process.
TEST(PlatformRegistry, WriteSyncsTheFileAndThenItsFolder) {
    TempRegistry reg(false);
    oratest::TempDir dir;
    const std::string trace = dir.Sub("trace.txt");
    std::string output;
    // LeakSanitizer cannot run under ptrace: a sanitizer build's helper would abort at exit.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        std::string("ASAN_OPTIONS=") + (asanOptions ? std::string(asanOptions) + ":" : "") + "detect_leaks=0";
    const int rc = oratest::RunProgram(
        {"env", noLeakCheck, "strace", "-f", "-y", "-o", trace, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
         oratest::HelperPath("registry_client"), "put", "Durable", "k", "v"},
        &output);
    ASSERT_EQ(0, rc) << output;
    const std::string folder = reg.InstanceDir() + "/Durable";
    std::vector<std::string> events;
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             std::istringstream in(oratest::ReadFile(trace));
             for (std::string l; std::getline(in, l);) lines.push_back(l);
             return lines;
         }()) {
        if (line.find("rename") != std::string::npos && line.find(folder + "/.properties") != std::string::npos) {
            events.push_back("rename");
        } else if (line.find("fsync(") != std::string::npos && line.find("= 0") != std::string::npos) {
            if (line.find("<" + folder + "/.properties.tmp.") != std::string::npos) events.push_back("fsync file");
            if (line.find("<" + folder + ">") != std::string::npos) events.push_back("fsync folder");
        }
    }
    EXPECT_EQ((std::vector<std::string>{"fsync file", "rename", "fsync folder"}), events)
        << oratest::ReadFile(trace);
}

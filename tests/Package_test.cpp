// The Debian packages of this build, made by CPack into a temporary folder and unpacked with
// `dpkg-deb -x` into a temporary root: what each package holds and depends on, that nothing
// in them names the build tree, and examples/consumer built and run against that root alone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "RunTool.h"
#include "TempRegistry.h"
#include "TestPaths.h"

namespace {

using oratest::RunTool;
using oratest::ToolResult;

std::string Describe(const ToolResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file and link below `dir`, as paths relative to it.
void Walk(const std::string& dir, const std::string& relative, std::vector<std::string>* out) {
    DIR* d = opendir((dir + relative).c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = relative + "/" + name;
        struct stat st;
        if (lstat((dir + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            Walk(dir, path, out);
        } else {
            out->push_back(path);
        }
    }
    closedir(d);
}

bool Executable(const char* path) { return path[0] != '\0' && access(path, X_OK) == 0; }

// CPack installs, strips and runs dpkg-shlibdeps for every component, the slow part: the
// packages are made once, and one case looks at them from every side (CTest runs each case of
// a suite in a process of its own).
class Packages : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!Executable(ORALIB_DPKG_DEB) || !Executable(ORALIB_CPACK_COMMAND)) {
            s_skip = "dpkg-deb or cpack is missing ('" ORALIB_DPKG_DEB "', '" ORALIB_CPACK_COMMAND
                     "'): ./run deps installs them";
            return;
        }
        if (ORALIB_SANITIZED) {
            s_skip = "the packages are made from the plain build (./run package), not from a sanitizer build";
            return;
        }
        s_dir = new oratest::TempDir("oralib-package");
        s_made = RunTool({ORALIB_CPACK_COMMAND, "-G", "DEB", "--config",
                          oratest::BinaryDir() + "/CPackConfig.cmake", "-B", s_dir->Sub("out")});
        if (s_made.exitCode != 0) return;
        const std::string root = s_dir->Sub("root");
        mkdir(root.c_str(), 0755);
        DIR* d = opendir(s_dir->Sub("out").c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            const std::string name = e->d_name;
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".deb") != 0) continue;
            const std::string deb = s_dir->Sub("out/" + name);
            const std::string package = name.substr(0, name.find('_'));
            (*s_debs)[package] = deb;
            const ToolResult x = RunTool({ORALIB_DPKG_DEB, "-x", deb, root});
            if (x.exitCode != 0) s_made = x;
        }
        if (d) closedir(d);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        ASSERT_EQ(0, s_made.exitCode) << Describe(s_made);
    }

    static std::string Root(const std::string& relative = "") { return s_dir->Sub("root") + relative; }
    static std::string Field(const std::string& package, const std::string& field) {
        std::string value = RunTool({ORALIB_DPKG_DEB, "-f", (*s_debs)[package], field}).out;
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }
    static std::vector<std::string> Contents(const std::string& package) {
        oratest::TempDir one("oralib-package-one");
        RunTool({ORALIB_DPKG_DEB, "-x", (*s_debs)[package], one.path()});
        std::vector<std::string> files;
        Walk(one.path(), "", &files);
        return files;
    }

    void EachPackageHoldsItsPartWithDependencies();
    void LibrariesCarryTheirSonameAndNothingNamesTheBuildTree();
    void ConsumerExampleBuildsAndRunsAgainstTheUnpackedRoot();

    static std::string s_skip;
    static oratest::TempDir* s_dir;
    static ToolResult s_made;
    static std::map<std::string, std::string>* s_debs;
};

std::string Packages::s_skip;
oratest::TempDir* Packages::s_dir = nullptr;
ToolResult Packages::s_made;
std::map<std::string, std::string>* Packages::s_debs = new std::map<std::string, std::string>();

void Packages::EachPackageHoldsItsPartWithDependencies() {
    ASSERT_EQ(3u, s_debs->size()) << "expected liboralib1, liboralib-dev and oralib-tools";
    struct Expected {
        const char* package;
        std::vector<std::string> files;  // each must be in the package
        std::vector<std::string> depends;  // each must start an entry of Depends
    };
    const Expected expected[] = {
        {"liboralib1",
         {"/usr/lib/liboralib.so.1", "/usr/lib/liboralib.so.1.0.0", "/usr/lib/libzuplatform.so.1",
          "/usr/lib/libzuplatform.so.1.0.0", "/usr/share/doc/liboralib1/copyright",
          "/usr/share/doc/liboralib1/changelog.Debian.gz"},
         {"libc6", "libstdc++6", "libsqlite3-0"}},
        {"liboralib-dev",
         {"/usr/include/oralib/OraLib.h", "/usr/include/oralib/Version.h", "/usr/include/platform/Log.h",
          "/usr/lib/liboralib.so", "/usr/lib/libzuplatform.so", "/usr/lib/cmake/oralib/oralibConfig.cmake",
          "/usr/lib/cmake/oralib/oralibTargets.cmake", "/usr/lib/pkgconfig/oralib.pc",
          "/usr/share/doc/liboralib-dev/copyright"},
         {"liboralib1 (= 1.0.0-1)", "libboost-dev"}},
        {"oralib-tools",
         {"/usr/bin/oralib", "/usr/bin/zuadmin", "/usr/share/man/man1/oralib.1.gz",
          "/usr/share/man/man1/zuadmin.1.gz", "/usr/share/doc/oralib-tools/copyright"},
         {"liboralib1 (= 1.0.0-1)", "libc6"}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.package);
        ASSERT_EQ(1u, s_debs->count(e.package));
        EXPECT_EQ("1.0.0-1", Field(e.package, "Version"));
        const std::vector<std::string> files = Contents(e.package);
        std::string listing;
        for (const std::string& f : files) listing += f + "\n";
        for (const std::string& file : e.files) EXPECT_NE(std::string::npos, listing.find(file + "\n")) << listing;
        // A file belongs to one package only: nothing of another one's part.
        for (const std::string& f : files) {
            if (f.compare(0, 15, "/usr/share/doc/") == 0) continue;
            for (const Expected& other : expected) {
                if (&other == &e) continue;
                for (const std::string& theirs : other.files) EXPECT_NE(theirs, f);
            }
        }
        const std::string depends = ", " + Field(e.package, "Depends");
        for (const std::string& d : e.depends) EXPECT_NE(std::string::npos, depends.find(", " + d)) << depends;
    }
    // Packages built against liboralib1 depend on it: its shlibs file names it.
    oratest::TempDir control("oralib-package-control");
    ASSERT_EQ(0, RunTool({ORALIB_DPKG_DEB, "-e", (*s_debs)["liboralib1"], control.path()}).exitCode);
    const std::string shlibs = Slurp(control.Sub("shlibs"));
    EXPECT_NE(std::string::npos, shlibs.find("liboralib 1 liboralib1 (>= 1.0.0-1)")) << shlibs;
    EXPECT_NE(std::string::npos, shlibs.find("libzuplatform 1 liboralib1 (>= 1.0.0-1)")) << shlibs;
}

void Packages::LibrariesCarryTheirSonameAndNothingNamesTheBuildTree() {
    for (const std::string name : {"oralib", "zuplatform"}) {
        SCOPED_TRACE(name);
        const ToolResult dyn = RunTool({"/usr/bin/readelf", "-d", Root("/usr/lib/lib" + name + ".so.1.0.0")});
        ASSERT_EQ(0, dyn.exitCode) << Describe(dyn);
        EXPECT_NE(std::string::npos, dyn.out.find("Library soname: [lib" + name + ".so.1]")) << dyn.out;
        const ToolResult sections = RunTool({"/usr/bin/readelf", "-S", Root("/usr/lib/lib" + name + ".so.1.0.0")});
        EXPECT_EQ(std::string::npos, sections.out.find(".debug_info")) << "the library is not stripped";
    }
    std::vector<std::string> files;
    Walk(Root(), "", &files);
    ASSERT_GT(files.size(), 20u);
    std::vector<std::string> trees = {oratest::BinaryDir(), oratest::SourceDir()};
    for (const std::string& tree : std::vector<std::string>(trees)) {
        char resolved[PATH_MAX];
        if (realpath(tree.c_str(), resolved)) trees.push_back(resolved);
    }
    for (const std::string& file : files) {
        const std::string bytes = Slurp(Root(file));
        for (const std::string& tree : trees) EXPECT_EQ(std::string::npos, bytes.find(tree)) << file << " names " << tree;
    }
}

void Packages::ConsumerExampleBuildsAndRunsAgainstTheUnpackedRoot() {
    const std::string build = s_dir->Sub("consumer-build");
    ToolResult configure = RunTool({ORALIB_CMAKE_COMMAND, "-S", oratest::SourceDir() + "/examples/consumer",
                                    "-B", build, "-DCMAKE_PREFIX_PATH=" + Root("/usr"),
                                    "-DCMAKE_CXX_COMPILER=" ORALIB_CXX_COMPILER, "-DCMAKE_BUILD_TYPE=Release"});
    ASSERT_EQ(0, configure.exitCode) << Describe(configure);
    ToolResult compile = RunTool({ORALIB_CMAKE_COMMAND, "--build", build});
    ASSERT_EQ(0, compile.exitCode) << Describe(compile);
    // The library comes from the unpacked root, nowhere else.
    const std::vector<std::string> env = {"LD_LIBRARY_PATH=" + Root("/usr/lib")};
    ToolResult run = RunTool({build + "/consumer"}, "", env);
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_EQ("compiled against liboralib 1.0.0, loaded 1.0.0\n"
              "[ORA-19502: write error on file \"/u01/fra/o1_mf.bkp\", block number 1]\n"
              "[ORA-27072: File I/O error]\n",
              run.out);
    const ToolResult ldd = RunTool({"/usr/bin/ldd", build + "/consumer"}, "", env);
    EXPECT_NE(std::string::npos, ldd.out.find(Root("/usr/lib/liboralib.so.1"))) << ldd.out;
    EXPECT_EQ(std::string::npos, ldd.out.find(oratest::BinaryDir())) << ldd.out;

    ToolResult tool = RunTool({Root("/usr/bin/oralib"), "--version"}, "", env);
    EXPECT_EQ(0, tool.exitCode) << Describe(tool);
    EXPECT_EQ("oralib 1.0.0\n", tool.out);
}

TEST_F(Packages, MadeUnpackedAndUsedByTheConsumerExample) {
    {
        SCOPED_TRACE("contents and dependencies");
        EachPackageHoldsItsPartWithDependencies();
    }
    {
        SCOPED_TRACE("SONAME and build-tree paths");
        LibrariesCarryTheirSonameAndNothingNamesTheBuildTree();
    }
    {
        SCOPED_TRACE("consumer example");
        ConsumerExampleBuildsAndRunsAgainstTheUnpackedRoot();
    }
}

}  // namespace

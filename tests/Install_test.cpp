// `cmake --install` of this build into a temporary prefix, then a small program built against
// the installed tree only, outside the build tree: once through find_package(oralib) and once
// through pkg-config. The prefix is moved before it is used, so nothing in it may point at the
// place it was installed to or at the build tree.
#include <elf.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "RunTool.h"
#include "TempRegistry.h"
#include "TestPaths.h"

namespace {

using oratest::RunTool;
using oratest::ToolResult;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

std::string LinkTarget(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The DT_SONAME and DT_RUNPATH strings of a 64-bit ELF shared object ("" when absent).
void DynamicStrings(const std::string& path, std::string* soname, std::string* runpath) {
    soname->clear();
    runpath->clear();
    const std::string image = Slurp(path);
    if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0)
        return;
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    if (eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > image.size()) return;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), image.data() + eh.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& sh : sections) {
        if (sh.sh_type != SHT_DYNAMIC || sh.sh_link >= sections.size()) continue;
        const Elf64_Shdr& str = sections[sh.sh_link];
        if (sh.sh_offset + sh.sh_size > image.size() || str.sh_offset + str.sh_size > image.size())
            return;
        for (uint64_t off = 0; off + sizeof(Elf64_Dyn) <= sh.sh_size; off += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            std::memcpy(&d, image.data() + sh.sh_offset + off, sizeof d);
            if ((d.d_tag == DT_SONAME || d.d_tag == DT_RUNPATH) && d.d_un.d_val < str.sh_size) {
                (d.d_tag == DT_SONAME ? *soname : *runpath) =
                    image.c_str() + str.sh_offset + d.d_un.d_val;
            }
        }
    }
}

std::vector<std::string> SplitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string Describe(const ToolResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// A program written against the installed headers only. It uses the Oracle library (version,
// error extraction from tool output) and the platform library (paths) directly.
const char kConsumer[] = R"(#include <iostream>
#include <string>
#include <vector>

#include "oralib/OraLib.h"
#include "platform/Files.h"

int main() {
    std::cout << "liboralib " << OraLibVersion() << "\n";
    const std::string output =
        "RMAN-03009: failure of backup command on ORA_DISK_1 channel\n"
        "ORA-19502: write error on file \"/u01/fra/o1_mf.bkp\", block number 1\n"
        "ORA-27072: File I/O error\n";
    std::vector<std::string> errors;
    GetORAPrefixErrors(output, errors, false, nullptr);
    for (const std::string& e : errors) std::cout << e << "\n";
    std::cout << CQiPath::GetBaseName("/var/log/oralib/oralib.log") << "\n";
    return errors.size() == 2 ? 0 : 1;
}
)";

const char kConsumerExpected[] =
    "liboralib 1.0.0\n"
    "[ORA-19502: write error on file \"/u01/fra/o1_mf.bkp\", block number 1]\n"
    "[ORA-27072: File I/O error]\n"
    "oralib.log\n";

const char kConsumerCMake[] = R"(cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(oralib 1.0 REQUIRED)
foreach(target oralib::oralib oralib::zuplatform)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "find_package(oralib) did not define ${target}")
  endif()
endforeach()
add_executable(consumer consumer.cpp)
target_link_libraries(consumer PRIVATE oralib::oralib)
)";

class Install : public ::testing::Test {
  protected:
    void SetUp() override {
        // The installed programs must find their libraries on their own.
        unsetenv("LD_LIBRARY_PATH");
        m_installed = m_dir.Sub("staging");
        m_prefix = m_dir.Sub("moved");
        ToolResult install = RunTool(
            {ORALIB_CMAKE_COMMAND, "--install", oratest::BinaryDir(), "--prefix", m_installed});
        ASSERT_EQ(0, install.exitCode) << Describe(install);
        ASSERT_EQ(0, rename(m_installed.c_str(), m_prefix.c_str())) << std::strerror(errno);
    }

    std::string P(const std::string& relative) const { return m_prefix + "/" + relative; }

    oratest::TempDir m_dir{"oralib-install"};
    std::string m_installed;
    std::string m_prefix;
};

TEST_F(Install, LaysOutHeadersLibrariesAndPrograms) {
    for (const char* file :
         {"include/oralib/OraLib.h", "include/oralib/Export.h", "include/oralib/OscSweepCheck.h",
          "include/platform/Platform.h", "include/platform/Log.h",
          "lib/cmake/oralib/oralibConfig.cmake", "lib/cmake/oralib/oralibConfigVersion.cmake",
          "lib/cmake/oralib/oralibTargets.cmake", "lib/pkgconfig/oralib.pc"}) {
        SCOPED_TRACE(file);
        struct stat st;
        ASSERT_EQ(0, stat(P(file).c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    for (const char* program : {"bin/oralib", "bin/zuadmin"}) {
        EXPECT_EQ(0, access(P(program).c_str(), X_OK)) << program;
    }
    // Test stand-ins are not part of an installation.
    for (const char* absent : {"bin/oracle-sim", "bin/cleanup-sim", "bin/sqlplus", "bin/rman"}) {
        EXPECT_NE(0, access(P(absent).c_str(), F_OK)) << absent;
    }

    for (const std::string name : {"oralib", "zuplatform"}) {
        SCOPED_TRACE(name);
        const std::string base = P("lib/lib" + name + ".so");
        EXPECT_EQ("lib" + name + ".so.1", LinkTarget(base));
        EXPECT_EQ("lib" + name + ".so.1.0.0", LinkTarget(base + ".1"));
        std::string soname, runpath;
        DynamicStrings(base + ".1.0.0", &soname, &runpath);
        EXPECT_EQ("lib" + name + ".so.1", soname);
        EXPECT_EQ(name == "oralib" ? "$ORIGIN" : "", runpath)
            << "nothing may point at the build tree";
    }
    std::string soname, runpath;
    DynamicStrings(P("bin/oralib"), &soname, &runpath);
    EXPECT_EQ("$ORIGIN/../lib", runpath);
}

TEST_F(Install, InstalledToolRunsFromTheMovedPrefix) {
    ToolResult version = RunTool({P("bin/oralib"), "--version"});
    EXPECT_EQ(0, version.exitCode) << Describe(version);
    EXPECT_EQ("oralib 1.0.0\n", version.out);
    ToolResult admin = RunTool({P("bin/zuadmin"), "--help"});
    EXPECT_EQ(0, admin.exitCode) << Describe(admin);
    EXPECT_EQ(0u, admin.out.find("usage: zuadmin genkey")) << admin.out;
}

TEST_F(Install, ConsumerBuildsWithFindPackage) {
    const std::string src = m_dir.Sub("cmake-consumer");
    ASSERT_EQ(0, mkdir(src.c_str(), 0755));
    WriteText(src + "/consumer.cpp", kConsumer);
    WriteText(src + "/CMakeLists.txt", kConsumerCMake);
    const std::string build = m_dir.Sub("cmake-consumer-build");
    ToolResult configure =
        RunTool({ORALIB_CMAKE_COMMAND, "-S", src, "-B", build, "-DCMAKE_PREFIX_PATH=" + m_prefix,
                 "-DCMAKE_CXX_COMPILER=" ORALIB_CXX_COMPILER,
                 "-DCMAKE_CXX_FLAGS=" ORALIB_CONSUMER_FLAGS, "-DCMAKE_BUILD_TYPE=Release"});
    ASSERT_EQ(0, configure.exitCode) << Describe(configure);
    ToolResult compile = RunTool({ORALIB_CMAKE_COMMAND, "--build", build});
    ASSERT_EQ(0, compile.exitCode) << Describe(compile);

    ToolResult run = RunTool({build + "/consumer"});
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_EQ(kConsumerExpected, run.out);
    // The program runs against the installed libraries, not those of the build tree.
    const std::string maps = RunTool({"/usr/bin/ldd", build + "/consumer"}).out;
    EXPECT_NE(std::string::npos, maps.find(RealPath(P("lib")) + "/liboralib.so.1")) << maps;
    EXPECT_EQ(std::string::npos, maps.find(oratest::BinaryDir())) << maps;
}

TEST_F(Install, ConsumerBuildsWithPkgConfig) {
    const std::vector<std::string> env = {"PKG_CONFIG_PATH=" + P("lib/pkgconfig")};
    ToolResult flags = RunTool({ORALIB_PKG_CONFIG, "--cflags", "--libs", "oralib"}, "", env);
    ASSERT_EQ(0, flags.exitCode) << Describe(flags);
    ToolResult version = RunTool({ORALIB_PKG_CONFIG, "--modversion", "oralib"}, "", env);
    EXPECT_EQ("1.0.0\n", version.out);
    ToolResult libdir = RunTool({ORALIB_PKG_CONFIG, "--variable=libdir", "oralib"}, "", env);
    ASSERT_FALSE(libdir.out.empty());
    libdir.out.pop_back();
    EXPECT_EQ(RealPath(P("lib")), RealPath(libdir.out))
        << "the paths follow the .pc file: " << libdir.out;
    ToolResult includedir =
        RunTool({ORALIB_PKG_CONFIG, "--variable=includedir", "oralib"}, "", env);
    ASSERT_FALSE(includedir.out.empty());
    includedir.out.pop_back();
    EXPECT_EQ(RealPath(P("include")), RealPath(includedir.out));

    const std::string src = m_dir.Sub("consumer.cpp");
    WriteText(src, kConsumer);
    const std::string exe = m_dir.Sub("pc-consumer");
    // The way a makefile uses it: c++ $(pkg-config --cflags --libs oralib) ...
    std::vector<std::string> argv = {ORALIB_CXX_COMPILER, "-std=c++17"};
    for (const std::string& w : SplitWords(ORALIB_CONSUMER_FLAGS)) argv.push_back(w);
    argv.insert(argv.end(), {src, "-o", exe});
    for (const std::string& w : SplitWords(flags.out)) argv.push_back(w);
    argv.push_back("-Wl,-rpath," + libdir.out);
    ToolResult compile = RunTool(argv);
    ASSERT_EQ(0, compile.exitCode) << Describe(compile);
    ToolResult run = RunTool({exe});
    EXPECT_EQ(0, run.exitCode) << Describe(run);
    EXPECT_EQ(kConsumerExpected, run.out);
}

}  // namespace

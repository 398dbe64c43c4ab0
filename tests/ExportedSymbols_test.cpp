// The dynamic symbol tables of liboralib.so and libzuplatform.so, read from the ELF files the
// build produced: the plain C entry points are there under their own names and are the very
// functions the headers declare; nothing internal is exported (anonymous namespaces, helpers
// no public header names, instantiations of standard-library or Boost templates).
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TestPaths.h"
#include "oralib/OraLib.h"

namespace {

struct DynSymbol {
    std::string name;
    unsigned char bind = 0;        // STB_*
    unsigned char type = 0;        // STT_*
    unsigned char visibility = 0;  // STV_*
    bool defined = false;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The .dynsym entries of a 64-bit ELF file; false with *error for anything else.
bool ReadDynamicSymbols(const std::string& path, std::vector<DynSymbol>* out, std::string* error) {
    const std::string image = ReadAll(path);
    auto fits = [&](uint64_t offset, uint64_t size) {
        return offset <= image.size() && size <= image.size() - offset;
    };
    if (!fits(0, sizeof(Elf64_Ehdr)) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
        image[EI_CLASS] != ELFCLASS64) {
        *error = path + ": not a 64-bit ELF file";
        return false;
    }
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
        !fits(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr))) {
        *error = path + ": bad section header table";
        return false;
    }
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), image.data() + eh.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& sh : sections) {
        if (sh.sh_type != SHT_DYNSYM) continue;
        if (sh.sh_link >= sections.size() || sh.sh_entsize != sizeof(Elf64_Sym) ||
            !fits(sh.sh_offset, sh.sh_size)) {
            *error = path + ": bad .dynsym section";
            return false;
        }
        const Elf64_Shdr& strtab = sections[sh.sh_link];
        if (!fits(strtab.sh_offset, strtab.sh_size)) {
            *error = path + ": bad .dynstr section";
            return false;
        }
        for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, image.data() + sh.sh_offset + off, sizeof sym);
            if (sym.st_name >= strtab.sh_size) {
                *error = path + ": symbol name outside .dynstr";
                return false;
            }
            const char* name = image.data() + strtab.sh_offset + sym.st_name;
            DynSymbol s;
            s.name.assign(name, strnlen(name, strtab.sh_size - sym.st_name));
            s.bind = ELF64_ST_BIND(sym.st_info);
            s.type = ELF64_ST_TYPE(sym.st_info);
            s.visibility = ELF64_ST_VISIBILITY(sym.st_other);
            s.defined = sym.st_shndx != SHN_UNDEF;
            if (!s.name.empty()) out->push_back(s);
        }
        return true;
    }
    *error = path + ": no .dynsym section";
    return false;
}

std::string Demangle(const std::string& name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || text == nullptr) return name;
    std::string result = text;
    std::free(text);
    return result;
}

// The text with its // and /* */ comments blanked out (string literals are not looked at:
// the headers hold no comment markers inside strings).
std::string StripComments(const std::string& text) {
    std::string out = text;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == '/' && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (out[i] == '/' && out[i + 1] == '*') {
            const size_t end = out.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? out.size() : end + 2;
            for (; i < stop; ++i) {
                if (out[i] != '\n') out[i] = ' ';
            }
        }
    }
    return out;
}

bool IsIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The C identifiers of a text, in order.
std::vector<std::string> Identifiers(const std::string& text) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < text.size();) {
        if (!IsIdentifierChar(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && IsIdentifierChar(text[end])) ++end;
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            ids.push_back(text.substr(i, end - i));
        i = end;
    }
    return ids;
}

// Identifiers that appear in the code (not the comments) of the headers in `dir`.
std::set<std::string> HeaderIdentifiers(const std::string& dir) {
    std::set<std::string> ids;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return ids;
    while (dirent* e = readdir(d)) {
        const std::string file = e->d_name;
        if (file.size() < 3 || file.compare(file.size() - 2, 2, ".h") != 0) continue;
        for (const std::string& id : Identifiers(StripComments(ReadAll(dir + "/" + file)))) {
            ids.insert(id);
        }
    }
    closedir(d);
    return ids;
}

// Data the compiler emits wherever a class is used (type_info, vtables): it follows the
// visibility of the class, so it may name a class of the platform that this library uses.
const char* const kVaguePrefixes[] = {"typeinfo name for ", "typeinfo for ", "vtable for ",
                                      "VTT for ", "construction vtable for "};

bool IsLinkerOrSanitizerSymbol(const std::string& name) {
    static const std::set<std::string> linker = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    for (const char* prefix :
         {"__asan", "__odr_asan", "__ubsan", "__sanitizer", "__tsan", "__lsan"}) {
        if (name.compare(0, std::strlen(prefix), prefix) == 0) return true;
    }
    return linker.count(name) != 0;
}

// Whether a mangled name belongs to std::, __gnu_cxx:: or boost:: (members, free functions,
// their type data, guard variables, local statics and thunks).
bool IsStdOrBoostMangled(const std::string& name) {
    if (name.compare(0, 2, "_Z") != 0) return false;
    size_t i = 2;
    auto at = [&](const char* text) { return name.compare(i, std::strlen(text), text) == 0; };
    if (at("TI") || at("TS") || at("TV") || at("TT") || at("GV")) {
        i += 2;
    } else if (at("Th") || at("Tv")) {
        const size_t underscore = name.find('_', i);
        if (underscore == std::string::npos) return false;
        i = underscore + 1;
    }
    if (at("Z")) ++i;  // an entity local to a function: the function's name follows
    if (at("N")) ++i;
    while (at("K") || at("V") || at("r")) ++i;
    for (const char* ns : {"St", "Ss", "Sa", "Si", "So", "Sd", "9__gnu_cxx", "5boost"}) {
        if (at(ns)) return true;
    }
    return false;
}

// The outermost name of what a demangled symbol defines: "OscSweepCheck" for
// "OscSweepCheck::walkTree(...)", "std" for "void std::vector<...>::_M_realloc_insert(...)".
std::string OuterName(std::string text, bool* vague) {
    *vague = false;
    for (const char* prefix : kVaguePrefixes) {
        if (text.compare(0, std::strlen(prefix), prefix) == 0) {
            text.erase(0, std::strlen(prefix));
            *vague = true;
            break;
        }
    }
    for (const char* prefix :
         {"non-virtual thunk to ", "virtual thunk to ", "guard variable for "}) {
        if (text.compare(0, std::strlen(prefix), prefix) == 0) text.erase(0, std::strlen(prefix));
    }
    size_t start = 0;
    // A template function's return type comes first: skip to the last blank before the
    // parameter list that is not inside template arguments.
    if (text.compare(0, 8, "operator") != 0) {
        int depth = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '<') ++depth;
            if (c == '>') --depth;
            if (depth == 0 && c == '(') break;
            if (depth == 0 && c == ' ') start = i + 1;
        }
    }
    size_t end = start;
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
    if (end == start) return text.substr(start);  // "(anonymous namespace)::..."
    return text.substr(start, end - start);
}

struct Rules {
    std::set<std::string> own;       // names the library's own headers declare
    std::set<std::string> borrowed;  // names of other headers whose type data may appear
};

// Every defined, exported symbol that the library should not export, with the reason.
std::vector<std::string> Violations(const std::vector<DynSymbol>& symbols, const Rules& rules) {
    std::vector<std::string> found;
    for (const DynSymbol& s : symbols) {
        if (!s.defined || s.bind == STB_LOCAL || s.visibility == STV_HIDDEN ||
            s.visibility == STV_INTERNAL || IsLinkerOrSanitizerSymbol(s.name)) {
            continue;
        }
        const std::string text = Demangle(s.name);
        if (text.find("(anonymous namespace)") != std::string::npos ||
            s.name.find("_GLOBAL__N") != std::string::npos) {
            found.push_back("anonymous namespace: " + text);
            continue;
        }
        if (IsStdOrBoostMangled(s.name)) {
            found.push_back("template instantiation of another library: " + text);
            continue;
        }
        bool vague = false;
        const std::string outer = OuterName(text, &vague);
        if (outer == "std" || outer == "__gnu_cxx" || outer == "boost") {
            found.push_back("template instantiation of another library: " + text);
            continue;
        }
        if (outer.compare(0, 8, "operator") == 0) {
            // A free operator belongs to the API when one of its operand types does.
            bool ours = false;
            const std::string params = text.substr(std::min(text.find('('), text.size()));
            for (const std::string& id : Identifiers(params))
                ours = ours || rules.own.count(id) != 0;
            if (!ours) found.push_back("operator on no type of this library: " + text);
            continue;
        }
        if (rules.own.count(outer) || (vague && rules.borrowed.count(outer))) continue;
        found.push_back("not declared in a public header: " + text);
    }
    return found;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "  " + l + "\n";
    return out;
}

std::string OraLibPath() {
    return oratest::BinaryDir() + "/oralib/liboralib.so";
}
std::string PlatformPath() {
    return oratest::BinaryDir() + "/platform/libzuplatform.so";
}

std::vector<DynSymbol> Load(const std::string& path) {
    std::vector<DynSymbol> symbols;
    std::string error;
    EXPECT_TRUE(ReadDynamicSymbols(path, &symbols, &error)) << error;
    return symbols;
}

const DynSymbol* Find(const std::vector<DynSymbol>& symbols, const std::string& name) {
    for (const DynSymbol& s : symbols) {
        if (s.name == name && s.defined) return &s;
    }
    return nullptr;
}

// The checker itself: each kind of leak is reported, and the API passes.
TEST(ExportedSymbols, CheckerFlagsEachKindOfLeak) {
    Rules rules;
    rules.own = {"OscSweepCheck", "oscSweepCheck", "CQiError", "api"};
    rules.borrowed = {"ApplicationId"};
    auto exported = [](const std::string& name, unsigned char type = STT_FUNC) {
        DynSymbol s;
        s.name = name;
        s.bind = STB_GLOBAL;
        s.type = type;
        s.defined = true;
        return s;
    };
    struct Case {
        std::string name;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {"oscSweepCheck", false},
        {"_ZN13OscSweepCheck8walkTreeEPKcS1_bPv", false},
        {"_ZTV13OscSweepCheck", false},
        {"_ZTI13ApplicationId", false},              // type data of a borrowed class
        {"_ZN13ApplicationId8getAppIdERmPv", true},  // code of a borrowed class
        {"_Z6helperv", true},                        // helper() in no header
        {"internalHelper", true},                    // C name in no header
        {"_ZN12_GLOBAL__N_13fooEv", true},           // (anonymous namespace)::foo()
        {"_ZNSt6vectorIiSaIiEE17_M_realloc_insertIJRKiEEEvN9__gnu_cxx17__normal_iteratorIPiS1_"
         "EEDpOT_",
         true},
        {"_ZStplIcSt11char_traitsIcESaIcEENSt7__cxx1112basic_stringIT_T0_T1_EEPKS5_RKS8_", true},
        {"_ZTISt19_Sp_counted_ptr_inplaceI9DbContextSaIvELN9__gnu_cxx12_Lock_policyE2EE", true},
        {"_ZTIN5boost9exceptionE", true},
        {"_ZlsRSoRK8CQiError", false},  // operator<<(std::ostream&, CQiError const&)
        {"_ZlsRSoRKi", true},           // operator<<(std::ostream&, int const&)
        {"__asan_report_load8", false},
        {"_init", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " = " + Demangle(c.name));
        const std::vector<std::string> v = Violations({exported(c.name)}, rules);
        EXPECT_EQ(c.flagged, !v.empty()) << Join(v);
    }
    DynSymbol hidden = exported("_Z6helperv");
    hidden.visibility = STV_HIDDEN;
    DynSymbol undefined = exported("_ZNSt6vectorIiSaIiEE9push_backERKi");
    undefined.defined = false;
    EXPECT_TRUE(Violations({hidden, undefined}, rules).empty())
        << "only what the library defines counts";
}

TEST(ExportedSymbols, ReaderRefusesWhatIsNotAnElfLibrary) {
    std::vector<DynSymbol> symbols;
    std::string error;
    EXPECT_FALSE(ReadDynamicSymbols(oratest::SourceDir() + "/CMakeLists.txt", &symbols, &error));
    EXPECT_EQ(oratest::SourceDir() + "/CMakeLists.txt: not a 64-bit ELF file", error);
    EXPECT_FALSE(ReadDynamicSymbols(oratest::SourceDir() + "/no-such-file", &symbols, &error));
    EXPECT_TRUE(symbols.empty());
}

// The plain names: C linkage (no mangled twin), global functions, and the same functions the
// header declares. A name is required once the header that declares it is part of the tree.
TEST(ExportedSymbols, PlainNamesAreTheDeclaredFunctions) {
    const std::vector<DynSymbol> symbols = Load(OraLibPath());
    ASSERT_FALSE(symbols.empty());
    void* handle = dlopen(OraLibPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, handle) << "the test links liboralib.so, so it is loaded already: "
                               << dlerror();

    struct Plain {
        const char* name;
        void* declared;
    };
    std::vector<Plain> plain = {
        {"oscSweepCheck", reinterpret_cast<void*>(&oscSweepCheck)},
        {"OraLibVersion", reinterpret_cast<void*>(&OraLibVersion)},
#if __has_include("oralib/Qualification.h")
        {"CheckIfSubclientQualifyForBackup",
         reinterpret_cast<void*>(&CheckIfSubclientQualifyForBackup)},
        {"CheckIfRACNodeActive", reinterpret_cast<void*>(&CheckIfRACNodeActive)},
#endif
#if __has_include("oralib/CloneCleanup.h")
        {"shutDownOracleDatabase", reinterpret_cast<void*>(&shutDownOracleDatabase)},
#endif
    };
    for (const Plain& p : plain) {
        SCOPED_TRACE(p.name);
        const DynSymbol* s = Find(symbols, p.name);
        ASSERT_NE(nullptr, s) << "missing from the dynamic symbol table";
        EXPECT_EQ(STT_FUNC, s->type);
        EXPECT_EQ(STB_GLOBAL, s->bind);
        EXPECT_EQ(STV_DEFAULT, s->visibility);
        EXPECT_EQ(p.declared, dlsym(handle, p.name))
            << "dlsym finds another function than the header's";
        for (const DynSymbol& other : symbols) {
            const std::string text = Demangle(other.name);
            EXPECT_NE(0u, text.rfind(std::string(p.name) + "(", 0))
                << "mangled twin: " << other.name;
        }
    }
    dlclose(handle);
}

TEST(ExportedSymbols, OraLibExportsOnlyItsApi) {
    const std::vector<DynSymbol> symbols = Load(OraLibPath());
    ASSERT_FALSE(symbols.empty());
    Rules rules;
    const std::set<std::string> platform =
        HeaderIdentifiers(oratest::SourceDir() + "/platform/include/platform");
    ASSERT_TRUE(platform.count("ApplicationId"));
    // A name the platform's headers declare is not this library's to define. The public
    // headers are the sources' and the generated ones (oralib/Version.h).
    for (const std::string& dir : {oratest::SourceDir() + "/oralib/include/oralib",
                                   oratest::BinaryDir() + "/include/oralib"}) {
        for (const std::string& id : HeaderIdentifiers(dir)) {
            if (!platform.count(id)) rules.own.insert(id);
        }
    }
    ASSERT_TRUE(rules.own.count("OscSweepCheck"));
    rules.borrowed = platform;
    const std::vector<std::string> leaks = Violations(symbols, rules);
    EXPECT_TRUE(leaks.empty()) << "liboralib.so exports:\n" << Join(leaks);
}

TEST(ExportedSymbols, PlatformExportsOnlyItsApi) {
    const std::vector<DynSymbol> symbols = Load(PlatformPath());
    ASSERT_FALSE(symbols.empty());
    Rules rules;
    rules.own = HeaderIdentifiers(oratest::SourceDir() + "/platform/include/platform");
    ASSERT_TRUE(rules.own.count("ZUPlatformInfo"));
    const std::vector<std::string> leaks = Violations(symbols, rules);
    EXPECT_TRUE(leaks.empty()) << "libzuplatform.so exports:\n" << Join(leaks);
    EXPECT_NE(nullptr, Find(symbols, "g_ptrLogWriter")) << "the platform's process-wide log writer";
}

}  // namespace

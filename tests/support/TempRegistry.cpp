/*
 * Creates per-test folders and a private registry. TempDir makes a unique folder with mkdtemp and
 * removes it recursively. TempRegistry points ZU_REGISTRY_DIR at its registry subfolder and can
 * fill Base and EventManager values through the platform registry API. The previous environment is
 * saved before any change and restored in the destructor, before the member TempDir deletes the
 * folder.
 */
#include "TempRegistry.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/Files.h"
#include "platform/Registry.h"

namespace oratest {

TempDir::TempDir(const std::string& prefix) {
    const char* base = ::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, so the prefix oralib-reg gives
    // /tmp/oralib-reg.XXXXXX.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp rewrites the six X characters in place, so it needs a writable NUL-terminated buffer
    // rather than the string's own data.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    m_path = buffer.data();
}

TempDir::~TempDir() {
    CQiDirectory::Remove(m_path, true);
}

std::string TempDir::Sub(const std::string& relative) const {
    return m_path + "/" + relative;
}

TempRegistry::TempRegistry(bool populate) : m_dir("oralib-reg") {
    const char* oldRoot = ::getenv("ZU_REGISTRY_DIR");
    m_hadRoot = oldRoot != nullptr;
    if (oldRoot) m_oldRoot = oldRoot;
    const char* oldInstance = ::getenv("ZuInstanceName");
    m_hadInstance = oldInstance != nullptr;
    if (oldInstance) m_oldInstance = oldInstance;
    ::unsetenv("ZuInstanceName");
    ::setenv("ZU_REGISTRY_DIR", Root().c_str(), 1);
    ::mkdir(Root().c_str(), 0755);
    if (!populate) return;
    for (const std::string& dir : {Home(), BaseHome(), Temp(), LogDir(), JobResults()}) {
        // Home is listed before BaseHome, which lies inside it.
        CQiDirectory::Create(dir, true);
    }
    Set("Base", "dTARVIKHOME", Home());
    Set("Base", "dTARVIKTEMPDIR", Temp());
    Set("Base", "dBASEHOME", BaseHome());
    Set("Base", "dJOBRESULTSDIR", JobResults());
    Set("Base", "sClientName", "testclient");
    Set("EventManager", "dEVLOGDIR", LogDir());
}

TempRegistry::~TempRegistry() {
    if (m_hadRoot) {
        ::setenv("ZU_REGISTRY_DIR", m_oldRoot.c_str(), 1);
    } else {
        ::unsetenv("ZU_REGISTRY_DIR");
    }
    // ZuInstanceName stays unset when it was not set before, since the constructor removed it.
    if (m_hadInstance) ::setenv("ZuInstanceName", m_oldInstance.c_str(), 1);
}

std::string TempRegistry::InstanceDir(const std::string& instance) const {
    return Root() + "/" + instance;
}

void TempRegistry::Set(const std::string& section, const std::string& key, const std::string& value,
                       const std::string& instance) const {
    ZUPlatformInfo info;
    // An empty instance keeps the default focus; a non-empty one that cannot be focused throws.
    if (!instance.empty() && info.setFocus(instance) != 0) {
        throw std::runtime_error("bad instance " + instance);
    }
    if (info.setRegString(section.c_str(), key.c_str(), value.c_str()) != ZU_REG_OK) {
        throw std::runtime_error("cannot write " + section + "/" + key);
    }
}

void TempRegistry::Delete(const std::string& section, const std::string& key,
                          const std::string& instance) const {
    ZUPlatformInfo info;
    // Unlike Set, a failed focus or delete is not reported here.
    if (!instance.empty()) info.setFocus(instance);
    info.delRegField(section.c_str(), key.c_str());
}

void TempRegistry::WriteRaw(const std::string& section, const std::string& text,
                            const std::string& instance) const {
    // The default instance and section Base give Root()/Instance001/Base. An empty section writes
    // the file in the instance folder itself.
    std::string folder = InstanceDir(instance) + (section.empty() ? "" : "/" + section);
    if (CQiDirectory::Create(folder, true).IsError()) {
        throw std::runtime_error("cannot create " + folder);
    }
    std::ofstream out(folder + "/.properties", std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + folder);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A file that did not open inserts nothing, so the result is "", and binary mode keeps the
    // bytes unchanged.
    text << in.rdbuf();
    return text.str();
}

}  // namespace oratest

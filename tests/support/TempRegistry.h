// A private registry and scratch folders for a test.
//
// TempDir makes a fresh folder under $TMPDIR (or /tmp) and removes it with everything in it
// when it goes. TempRegistry makes such a folder, points ZU_REGISTRY_DIR at it (the previous
// value, and that of ZuInstanceName, come back on destruction) and fills the usual sections:
// Base (dTARVIKHOME, dTARVIKTEMPDIR, dBASEHOME, dJOBRESULTSDIR, sClientName) and
// EventManager/dEVLOGDIR, each a folder inside the sandbox. Values are written through the
// platform's own registry code, so the files look exactly as the product writes them.
#pragma once

#include <string>

namespace oratest {

class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "oralib-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + relative
    std::string Sub(const std::string& relative) const;

  private:
    std::string m_path;
};

class TempRegistry {
  public:
    // With `populate` false the registry root exists but holds nothing.
    explicit TempRegistry(bool populate = true);
    ~TempRegistry();
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    // The sandbox folder (registry root is Root(), other folders beside it).
    const std::string& Dir() const { return m_dir.path(); }
    std::string Root() const { return m_dir.Sub("registry"); }
    std::string InstanceDir(const std::string& instance = "Instance001") const;
    std::string Home() const { return m_dir.Sub("home"); }
    std::string Temp() const { return m_dir.Sub("temp"); }
    std::string LogDir() const { return m_dir.Sub("log"); }
    std::string BaseHome() const { return m_dir.Sub("home/Base"); }
    std::string JobResults() const { return m_dir.Sub("jobResults"); }

    // Writes one value in the current focus (or `instance`); throws std::runtime_error on
    // failure so a broken sandbox stops the test at once.
    void Set(const std::string& section, const std::string& key, const std::string& value,
             const std::string& instance = "") const;
    void Delete(const std::string& section, const std::string& key,
                const std::string& instance = "") const;
    // Writes raw text as the .properties file of a section (for malformed-content tests).
    void WriteRaw(const std::string& section, const std::string& text,
                  const std::string& instance = "Instance001") const;

  private:
    TempDir m_dir;
    std::string m_oldRoot;
    bool m_hadRoot;
    std::string m_oldInstance;
    bool m_hadInstance;
};

// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace oratest

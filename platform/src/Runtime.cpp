#include "platform/Runtime.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace {

std::string RegistryRoot() {
  const char* root = getenv("ZU_REGISTRY_DIR");
  return root && *root ? root : "/etc/ZuRegistry";
}

std::string InstanceName() { return "Instance001"; }

// Reads one value of section "Base" of the current instance.
bool ReadBaseValue(const std::string& key, std::string& value) {
  std::ifstream in(RegistryRoot() + "/" + InstanceName() + "/Base/.properties");
  std::string line;
  while (std::getline(in, line)) {
    size_t sep = line.find_first_of(" \t");
    if (line.compare(0, sep, key) != 0 || sep != key.size()) continue;
    size_t start = line.find_first_not_of(" \t", sep);
    value = start == std::string::npos ? "" : line.substr(start);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return true;
  }
  return false;
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash))) return false;
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string ZuRuntimeDirectory() {
  std::string dir;
  if (!ReadBaseValue("dZURUNTIMEDIR", dir) || dir.empty()) {
    dir = RegistryRoot() + "/" + InstanceName() + "/.run";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return MakeDirs(dir) ? dir : std::string();
}

long ZuNetTimeoutUnitMs() {
  std::string text;
  const char* env = getenv("ZU_NET_TIMEOUT_UNIT_MS");
  if (env && *env) {
    text = env;
  } else if (!ReadBaseValue("nZUNETTIMEOUTUNITMS", text)) {
    return 1000;
  }
  char* end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  return end && end != text.c_str() && *end == '\0' && value > 0 ? value : 1000;
}

#include "platform/Runtime.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Registry.h"

namespace {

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
  ZUPlatformInfo registry;
  std::string dir;
  if (!registry.getString("Base", "dZURUNTIMEDIR", &dir) || dir.empty()) {
    dir = ZUPlatformInfo::getRegistryRoot() + "/" + registry.getFocus() + "/.run";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return MakeDirs(dir) ? dir : std::string();
}

namespace {

// A positive whole number of milliseconds, or 0 when `text` is not one.
long PositiveMs(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  long value = strtol(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0' && value > 0 ? value : 0;
}

}  // namespace

long ZuNetTimeoutUnitMs() {
  const char* env = getenv("ZU_NET_TIMEOUT_UNIT_MS");
  long unit = PositiveMs(env ? env : "");
  if (unit > 0) return unit;
  std::string text;
  if (ZUPlatformInfo().getString("Base", "nZUNETTIMEOUTUNITMS", &text)) unit = PositiveMs(text);
  return unit > 0 ? unit : 1000;
}

#include "platform/Runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

std::string ZuRuntimeDirectory(std::string* error) {
  ZUPlatformInfo registry;
  std::string dir;
  if (!registry.getString("Base", "dZURUNTIMEDIR", &dir) || dir.empty()) {
    dir = ZUPlatformInfo::getRegistryRoot() + "/" + registry.getFocus() + "/.run";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!MakeDirs(dir)) {
    SetError(error, "the runtime folder " + dir + " cannot be created: " + std::strerror(errno));
    return std::string();
  }
  // Sockets and the check-in file live here: whoever else may write in the folder could put
  // his own socket or file in their place. Only a folder of our own, closed to others, is used.
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    SetError(error, "the runtime folder " + dir + " cannot be examined: " + std::strerror(errno));
    return std::string();
  }
  if (!S_ISDIR(st.st_mode)) {
    SetError(error, "the runtime folder " + dir + " is not a directory");
    return std::string();
  }
  // Root's folder is as good as our own: a helper started as another user reaches the sockets
  // of the agent that started it through the agent's folder.
  if (st.st_uid != geteuid() && st.st_uid != 0) {
    SetError(error, "the runtime folder " + dir + " is owned by uid " + std::to_string(st.st_uid) +
                        "; it must be owned by " +
                        (geteuid() == 0 ? std::string("root")
                                        : "uid " + std::to_string(geteuid()) + " or root"));
    return std::string();
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    SetError(error, "the runtime folder " + dir + " has mode " + mode +
                        "; group and others must not write in it");
    return std::string();
  }
  return dir;
}

std::string ZuRuntimeDirectory() { return ZuRuntimeDirectory(nullptr); }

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

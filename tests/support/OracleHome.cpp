#include "OracleHome.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "TestPaths.h"

namespace oratest {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("OracleHome: " + what + ": " + strerror(errno));
}

// A field of a state line: no line break, and no '|' where a later field follows.
std::string Field(const std::string& value, bool last = false) {
  if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos ||
      (!last && value.find('|') != std::string::npos))
    throw std::invalid_argument("state value cannot hold a line break or '|': " + value);
  return value;
}

std::string Number(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

const char* AccountText(SimAccount a) {
  switch (a) {
    case SimAccount::kOpen: return "OPEN";
    case SimAccount::kLocked: return "LOCKED";
    case SimAccount::kExpired: return "EXPIRED";
    case SimAccount::kExpiringGrace: return "EXPIRED(GRACE)";
  }
  return "OPEN";
}

void WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) Fail("open " + tmp);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      Fail("write " + tmp);
    }
    done += static_cast<size_t>(n);
  }
  // The process umask must not narrow what the stand-in, running as another user, may do.
  if (fchmod(fd, mode) != 0 || close(fd) != 0) Fail("finish " + tmp);
  if (rename(tmp.c_str(), path.c_str()) != 0) Fail("rename " + tmp);
}

}  // namespace

std::string SimDatabase::Serialize(const std::string& recordPath) const {
  std::ostringstream s;
  s << "# written by the test fixture OracleHome\n";
  if (!dbName.empty()) s << "db_name " << Field(dbName) << "\n";
  if (dbid != 0) s << "dbid " << dbid << "\n";
  s << "open_state "
    << (openState == SimOpenState::kOpen ? "OPEN" : openState == SimOpenState::kMounted ? "MOUNTED" : "SHUTDOWN")
    << "\n";
  if (!openMode.empty()) s << "open_mode " << Field(openMode) << "\n";
  s << "log_mode " << (archivelog ? "ARCHIVELOG" : "NOARCHIVELOG") << "\n";
  if (!databaseRole.empty()) s << "database_role " << Field(databaseRole) << "\n";
  for (const auto& svc : services) s << "service " << Field(svc) << "\n";
  for (const auto& d : archiveDests)
    s << "archive_dest " << Field(d.status) << "|" << Field(d.destination) << "|" << Field(d.target) << "\n";
  for (const auto& f : filledDests) s << "fill_dest " << f.first << (f.second ? "|quota" : "") << "\n";
  if (hasRecoveryDest) s << "recovery_dest " << Field(recoveryDest) << "\n";
  for (const auto& u : areaUsage)
    s << "recovery_area_usage " << Field(u.fileType) << "|" << Number(u.percentUsed) << "|"
      << Number(u.percentReclaimable) << "|" << u.files << "\n";
  for (const auto& l : archivedLogs)
    s << "archived_log " << Field(l.name) << "|" << Field(l.status) << "|" << l.backupCount << "\n";
  for (const auto& g : diskGroups) s << "asm_diskgroup " << Field(g.name) << "|" << g.totalMb << "|" << g.freeMb << "\n";
  for (const auto& u : users) {
    std::string privs;
    for (const auto& p : u.privileges) privs += (privs.empty() ? "" : ",") + Field(p);
    s << "user " << Field(u.name) << "|" << AccountText(u.status) << "|" << (privs.empty() ? "-" : privs) << "|"
      << Field(u.password, true) << "\n";
  }
  for (const auto& w : wallets) s << "wallet " << Field(w.first) << "|" << Field(w.second) << "\n";
  for (const auto& e : errors) s << "error " << Field(e.target) << "|" << Field(e.text, true) << "\n";
  if (exitCode >= 0) s << "exit_code " << exitCode << "\n";
  if (delayMs > 0) s << "delay_ms " << delayMs << "\n";
  if (hang) s << "hang 1\n";
  if (outputBytes > 0) s << "output_bytes " << outputBytes << "\n";
  if (recordInput && !recordPath.empty()) s << "record_input " << Field(recordPath) << "\n";
  if (nulEndsInput) s << "nul_ends_input 1\n";
  return s.str();
}

OracleHome::OracleHome(const std::string& dir) : m_dir(dir) {
  std::error_code ec;
  fs::create_directories(m_dir + "/bin", ec);
  if (ec) throw std::runtime_error("OracleHome: cannot create " + m_dir + "/bin: " + ec.message());
  fs::create_directories(m_dir + "/sim", ec);
  if (ec) throw std::runtime_error("OracleHome: cannot create " + m_dir + "/sim: " + ec.message());
  for (const char* d : {"", "/bin", "/sim"})
    if (chmod((m_dir + d).c_str(), 0755) != 0) Fail("chmod " + m_dir + d);
  // Copies, not links: a later chown of the home must not reach the build's program.
  std::string sim = ToolPath("oracle-sim");
  for (const char* tool : {"sqlplus", "rman"}) {
    fs::copy_file(sim, BinPath(tool), fs::copy_options::overwrite_existing, ec);
    if (ec) throw std::runtime_error("OracleHome: cannot copy " + sim + " to " + BinPath(tool) + ": " + ec.message());
    if (chmod(BinPath(tool).c_str(), 0755) != 0) Fail("chmod " + BinPath(tool));
  }
  WriteFileAtomically(BinPath("oracle"), "", 0750);
}

void OracleHome::Own(const std::string& path) const {
  if (m_owned && lchown(path.c_str(), m_uid, m_gid) != 0) Fail("chown " + path);
}

void OracleHome::SetOwner(uid_t uid, gid_t gid) {
  m_owned = true;
  m_uid = uid;
  m_gid = gid;
  struct stat oracle;
  bool keepOracleGroup = stat(BinPath("oracle").c_str(), &oracle) == 0;
  Own(m_dir);
  for (const auto& entry : fs::recursive_directory_iterator(m_dir)) Own(entry.path().string());
  // bin/oracle keeps the group the test gave it; chown clears set-id bits, so restore the mode.
  if (keepOracleGroup) {
    if (lchown(BinPath("oracle").c_str(), uid, oracle.st_gid) != 0) Fail("chown " + BinPath("oracle"));
    if (chmod(BinPath("oracle").c_str(), oracle.st_mode & 07777) != 0) Fail("chmod " + BinPath("oracle"));
  }
}

void OracleHome::SetOracleBinary(gid_t group, mode_t mode) {
  if (lchown(BinPath("oracle").c_str(), static_cast<uid_t>(-1), group) != 0) Fail("chgrp " + BinPath("oracle"));
  if (chmod(BinPath("oracle").c_str(), mode) != 0) Fail("chmod " + BinPath("oracle"));
}

void OracleHome::RemoveTool(const std::string& tool) {
  if (unlink(BinPath(tool).c_str()) != 0 && errno != ENOENT) Fail("unlink " + BinPath(tool));
}

void OracleHome::WriteState(const std::string& sid, const SimDatabase& db) {
  WriteFileAtomically(StatePath(sid), db.Serialize(InputPath(sid)), 0644);
  Own(StatePath(sid));
  if (db.recordInput) {
    // Any user may append (the tool runs as whoever the test chooses), only the owner
    // may read: the recorded connect block holds a password.
    WriteFileAtomically(InputPath(sid), "", 0622);
    Own(InputPath(sid));
  } else if (unlink(InputPath(sid).c_str()) != 0 && errno != ENOENT) {
    Fail("unlink " + InputPath(sid));
  }
}

std::string OracleHome::RecordedInput(const std::string& sid) const {
  std::ifstream in(InputPath(sid), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void AllowTraversal(const std::string& path) {
  fs::path p = fs::absolute(path);
  for (; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0011) != 0011)
      chmod(p.c_str(), (st.st_mode & 07777) | 0011);
    if (p == p.root_path()) break;
  }
}

}  // namespace oratest

/*
 * Builds one simulated Oracle instance for tests run as root: a child sandbox, an OS user named
 * zuora, and an Oracle home in a fresh temp folder owned by that user. An agent context is then
 * made from heap copies of its strings, which the setters, UseFakeTool and the destructor later
 * manage.
 */
#include "SimInstance.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "TempRegistry.h"
#include "TestPaths.h"

namespace oratest {

SimInstance::SimInstance(const std::string& sid) : m_sidText(sid) {
  m_sandbox.reset(new ChildSandbox());
  m_user.reset(new OsUser("zuora"));
  m_homeDir.reset(new TempDir("oralib-simhome"));
  // The home needs both the user and the temp folder first, because the binary's group and the
  // owner both come from that user.
  m_home.reset(new OracleHome(m_homeDir->Sub("db")));
  AllowTraversal(m_home->path());
  m_home->SetOracleBinary(m_user->gid());
  m_home->SetOwner(m_user->uid(), m_user->gid());
  std::memset(m_firstErr, 0, sizeof m_firstErr);
  m_event = new EvEvent();
  Replace(&m_sid, sid.c_str());
  Replace(&m_oraHome, m_home->path().c_str());
  Replace(&m_osUser, m_user->name().c_str());
  Replace(&m_tnsAdmin, "");
  Replace(&m_connect, "/ as sysdba ");
  // The event, the zeroed error buffer and every string must exist before the context is made from
  // them.
  m_ctx.reset(new OraAgentContext_t(m_event, m_sid, m_oraHome, m_osUser, m_tnsAdmin, m_firstErr,
                                    m_connect));
}

SimInstance::~SimInstance() {
  delete m_event;
  for (char* text : {m_sid, m_oraHome, m_osUser, m_tnsAdmin, m_connect}) std::free(text);
}

void SimInstance::Replace(char** member, const char* text) {
  // Calling free on the null a member starts with does nothing, and a null text leaves the member
  // null.
  std::free(*member);
  *member = text ? ::strdup(text) : nullptr;
}

void SimInstance::ClearFirstErr() { std::memset(m_firstErr, 0, sizeof m_firstErr); }

void SimInstance::DropEvent() {
  delete m_event;
  m_event = nullptr;
}

void SimInstance::UseFakeTool(const std::string& tool, const std::string& plan) {
  namespace fs = std::filesystem;
  const std::string bin = m_home->BinPath(tool);
  std::error_code ec;
  // The old binary goes first because copy_file fails on an existing target. Its error is not
  // checked, since copy_file clears ec when it succeeds.
  fs::remove(bin, ec);
  fs::copy_file(HelperPath("fake-tool"), bin, ec);
  if (ec) throw std::runtime_error("SimInstance: copy fake-tool to " + bin + ": " + ec.message());
  chmod(bin.c_str(), 0755);
  {
    std::ofstream out(m_home->path() + "/plan", std::ios::trunc);
    out << plan;
    if (!out) throw std::runtime_error("SimInstance: cannot write the plan");
  }
  // Removing the old input means FakeInput returns only what this run read, or "" if the tool
  // never ran.
  std::remove((m_home->path() + "/input").c_str());
  // Written after SetOwner: hand the new files to the Oracle user as well.
  m_home->SetOwner(m_user->uid(), m_user->gid());
}

std::string SimInstance::FakeInput() const { return ReadFile(m_home->path() + "/input"); }

}  // namespace oratest

// One Oracle instance served by oracle-sim, for end-to-end tests that run as root: a registry and
// log folder of the test's own (ChildSandbox), an Oracle OS user created for the test, an Oracle
// home owned by that user, and an agent context over them the way GetAgentContextInit would have
// filled it.
//
//   if (!oratest::IsRoot()) GTEST_SKIP() << "needs root";
//   oratest::SimInstance db("ORCL");
//   db.WriteState(state);                       // what oracle-sim serves for ORCL
//   db.SetConnect("sys/pw@ORCL as sysdba ");
//   OraLibExecuteSQLScript(&db.ctx(), script, output, nullptr, false);
//   db.RecordedInput();                         // what the tool read
//
// The constructor throws std::runtime_error when the user or the home cannot be made.
#pragma once

#include <memory>
#include <string>

#include "ChildRun.h"
#include "OracleHome.h"
#include "OsUsers.h"
#include "oralib/AgentContext.h"
#include "platform/Log.h"

namespace oratest {

class SimInstance {
 public:
  explicit SimInstance(const std::string& sid = "ORCL");
  ~SimInstance();
  SimInstance(const SimInstance&) = delete;
  SimInstance& operator=(const SimInstance&) = delete;

  ChildSandbox& sandbox() { return *m_sandbox; }
  OsUser& user() { return *m_user; }
  OracleHome& home() { return *m_home; }
  const std::string& sid() const { return m_sidText; }

  // The context: event (a log handle of its own), sid, oraHome, osUser, tnsAdmin (empty),
  // firstErr (1,024 zero bytes) and connectString ("/ as sysdba " until set).
  OraAgentContext_t& ctx() { return *m_ctx; }
  const char* firstErr() const { return m_firstErr; }
  void ClearFirstErr();
  // Replace one string of the context (a null text makes the member null).
  void SetConnect(const char* text) { Replace(&m_connect, text); }
  void SetSid(const char* text) { Replace(&m_sid, text); }
  void SetOracleHome(const char* text) { Replace(&m_oraHome, text); }
  void SetOsUser(const char* text) { Replace(&m_osUser, text); }
  void SetTnsAdmin(const char* text) { Replace(&m_tnsAdmin, text); }
  // Drops the context's log handle (event null).
  void DropEvent();

  // oracle-sim's state for this SID; the input record restarts empty.
  void WriteState(const SimDatabase& db) { m_home->WriteState(m_sidText, db); }
  std::string RecordedInput() const { return m_home->RecordedInput(m_sidText); }

  // Replaces bin/<tool> by the scripted fake-tool helper with `plan` (see
  // tests/helpers/fake-tool.cpp); FakeInput() is what it read.
  void UseFakeTool(const std::string& tool, const std::string& plan);
  std::string FakeInput() const;

 private:
  static void Replace(char** member, const char* text);

  std::unique_ptr<ChildSandbox> m_sandbox;
  std::unique_ptr<OsUser> m_user;
  std::unique_ptr<TempDir> m_homeDir;
  std::unique_ptr<OracleHome> m_home;
  std::string m_sidText;
  EvEvent* m_event = nullptr;
  char* m_sid = nullptr;
  char* m_oraHome = nullptr;
  char* m_osUser = nullptr;
  char* m_tnsAdmin = nullptr;
  char* m_connect = nullptr;
  char m_firstErr[ORA_FIRST_ERR_SIZE];
  std::unique_ptr<OraAgentContext_t> m_ctx;
};

}  // namespace oratest

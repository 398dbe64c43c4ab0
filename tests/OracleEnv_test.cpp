// The Oracle environment of the tools and the first-error record, over a registry of the test's
// own. The environment reaching a real child is checked in ScriptExec_test.
#include "oralib/OracleEnv.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TempRegistry.h"
#include "platform/Log.h"

namespace {

const char kFillTag[] = "OraLib::FillUnixEnv";

// Saves a variable of the process environment and puts it back.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : m_name(name) {
    const char* v = std::getenv(name);
    m_had = v != nullptr;
    if (v) m_value = v;
  }
  ~SavedEnv() {
    if (m_had) {
      setenv(m_name.c_str(), m_value.c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }

 private:
  std::string m_name;
  std::string m_value;
  bool m_had = false;
};

// A context over strings this test owns.
struct Context {
  Context(const char* sidText, const char* homeText, const char* userText, const char* tnsText)
      : sid(sidText ? strdup(sidText) : nullptr),
        home(homeText ? strdup(homeText) : nullptr),
        user(userText ? strdup(userText) : nullptr),
        tns(tnsText ? strdup(tnsText) : nullptr),
        event(new EvEvent()),
        ctx(event, sid, home, user, tns, firstErr, connect) {}
  ~Context() {
    for (char* p : {sid, home, user, tns}) std::free(p);
    delete event;
  }
  char* sid;
  char* home;
  char* user;
  char* tns;
  char* connect = nullptr;
  EvEvent* event;
  char firstErr[ORA_FIRST_ERR_SIZE] = {};
  OraAgentContext_t ctx;
};

// The two arrays, freed at the end.
struct EnvArrays {
  char* names[8] = {};
  char* values[8] = {};
  ~EnvArrays() {
    for (int i = 0; i < 8; ++i) {
      std::free(names[i]);
      std::free(values[i]);
    }
  }
  std::vector<std::pair<std::string, std::string>> Pairs() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < 8 && names[i]; ++i) out.emplace_back(names[i], values[i] ? values[i] : "<null>");
    return out;
  }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

class OracleEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.reset(new oratest::TempRegistry());
    capture.reset(new ZuCaptureLogSink());
    base = registry->BaseHome();
  }
  void TearDown() override {
    capture.reset();
    registry.reset();
  }
  std::vector<std::string> Lines(const char* tag) const {
    std::vector<std::string> out;
    for (const auto& r : capture->Records())
      if (r.tag == tag) out.push_back(r.text);
    return out;
  }

  SavedEnv savedLibraryPath{"LD_LIBRARY_PATH"};
  SavedEnv savedNlsLang{"NLS_LANG"};
  SavedEnv savedDateFormat{"NLS_DATE_FORMAT"};
  std::unique_ptr<oratest::TempRegistry> registry;
  std::unique_ptr<ZuCaptureLogSink> capture;
  std::string base;
};

TEST_F(OracleEnvTest, DefaultsGiveFivePairsAndSetTheProcessEnvironment) {
  unsetenv("LD_LIBRARY_PATH");
  setenv("NLS_LANG", "previous", 1);
  Context c("ORCL", "/u01/db", "oracle", "");
  EnvArrays env;
  ASSERT_EQ(0, OraLibFillUnixEnv(env.names, env.values, &c.ctx, nullptr, nullptr, nullptr));
  EXPECT_EQ((Pairs{{"ORACLE_HOME", "/u01/db"},
                   {"ORACLE_SID", "ORCL"},
                   {"LD_LIBRARY_PATH", base + ":" + base + "64:/u01/db/lib64:/u01/db/lib"},
                   {"ORACLE_USER", "oracle"},
                   {"NLS_LANG", "American_America.US7ASCII"}}),
            env.Pairs());
  EXPECT_STREQ("American_America.US7ASCII", std::getenv("NLS_LANG"));
  EXPECT_STREQ("Mon DD YYYY HH24:MI:SS", std::getenv("NLS_DATE_FORMAT"));
  EXPECT_STREQ("", c.firstErr);
  EXPECT_EQ((std::vector<std::string>{"SETENVIRONMENTVARIABLE(NLS_DATE_FORMAT=Mon DD YYYY HH24:MI:SS)"}),
            Lines(kFillTag));
  EXPECT_EQ((std::vector<std::string>{
                "oraSid == ORCL", "fetching registry key NLS_LANG",
                "registry key NLS_LANG not set therefore setting NLS_LANG to American_America.US7ASCII"}),
            Lines("::GetNlsLang"));
  EXPECT_TRUE(Lines("::GetNlsDateFormat").empty());
}

TEST_F(OracleEnvTest, BasePathExampleFromTheInstallation) {
  unsetenv("LD_LIBRARY_PATH");
  registry->Set("Base", "dBASEHOME", "/opt/x/Base");
  Context c("ORCL", "/u01/db", "oracle", nullptr);
  EnvArrays env;
  ASSERT_EQ(0, OraLibFillUnixEnv(env.names, env.values, &c.ctx, nullptr, nullptr, nullptr));
  EXPECT_STREQ("LD_LIBRARY_PATH", env.names[2]);
  EXPECT_STREQ("/opt/x/Base:/opt/x/Base64:/u01/db/lib64:/u01/db/lib", env.values[2]);
  EXPECT_EQ(nullptr, env.names[5]);

  setenv("LD_LIBRARY_PATH", "/usr/local/lib:/opt/lib", 1);
  EnvArrays again;
  ASSERT_EQ(0, OraLibFillUnixEnv(again.names, again.values, &c.ctx, nullptr, nullptr, nullptr));
  EXPECT_STREQ("/usr/local/lib:/opt/lib:/opt/x/Base:/opt/x/Base64:/u01/db/lib64:/u01/db/lib", again.values[2]);
}

TEST_F(OracleEnvTest, InstanceLanguageKeyWinsOverTheGeneralOne) {
  registry->Set("OracleAgent", "ORCL_NLS_LANG", "GERMAN_GERMANY.WE8ISO8859P1");
  registry->Set("OracleAgent", "NLS_LANG", "FRENCH_FRANCE.UTF8");
  registry->Set("OracleAgent", "NLS_DATE_FORMAT", "DD.MM.YYYY");
  Context c("ORCL", "/u01/db", "oracle", "/etc/tns");
  EnvArrays env;
  ASSERT_EQ(0, OraLibFillUnixEnv(env.names, env.values, &c.ctx, nullptr, nullptr, nullptr));
  EXPECT_STREQ("GERMAN_GERMANY.WE8ISO8859P1", env.values[4]);
  EXPECT_STREQ("GERMAN_GERMANY.WE8ISO8859P1", std::getenv("NLS_LANG"));
  EXPECT_STREQ("DD.MM.YYYY", std::getenv("NLS_DATE_FORMAT"));
  EXPECT_STREQ("TNS_ADMIN", env.names[5]);
  EXPECT_STREQ("/etc/tns", env.values[5]);
  EXPECT_EQ(nullptr, env.names[6]);
  EXPECT_EQ((std::vector<std::string>{"oraSid == ORCL",
                                      "NLS_LANG Registry Key ORCL_NLS_LANG s set to GERMAN_GERMANY.WE8ISO8859P1"}),
            Lines("::GetNlsLang"));
  EXPECT_EQ((std::vector<std::string>{"NLS_DATE_FORMAT Registry Key NLS_DATE_FORMAT s set to DD.MM.YYYY"}),
            Lines("::GetNlsDateFormat"));

  // Another SID falls back to the general key.
  char buffer[ORA_NLS_VALUE_SIZE];
  char other[] = "PROD";
  capture->Clear();
  EXPECT_EQ(0, OraLibGetNlsLang(&c.ctx, buffer, other));
  EXPECT_STREQ("FRENCH_FRANCE.UTF8", buffer);
  EXPECT_EQ((std::vector<std::string>{"oraSid == PROD", "fetching registry key NLS_LANG",
                                      "NLS_LANG Registry Key  set to FRENCH_FRANCE.UTF8"}),
            Lines("::GetNlsLang"));
}

TEST_F(OracleEnvTest, GivenSidFormsTheKeyButANullHomeTakesAllThreeFromTheContext) {
  registry->Set("OracleAgent", "OTHER_NLS_LANG", "JAPANESE_JAPAN.JA16EUC");
  Context c("ORCL", "/u01/db", "oracle", nullptr);
  char sid[] = "OTHER";
  char user[] = "someone";
  EnvArrays env;
  ASSERT_EQ(0, OraLibFillUnixEnv(env.names, env.values, &c.ctx, sid, nullptr, user));
  EXPECT_STREQ("/u01/db", env.values[0]);
  EXPECT_STREQ("ORCL", env.values[1]);
  EXPECT_STREQ("oracle", env.values[3]);
  EXPECT_STREQ("JAPANESE_JAPAN.JA16EUC", env.values[4]);

  // All three given: the context's are not used.
  char home[] = "/u02/other";
  EnvArrays given;
  ASSERT_EQ(0, OraLibFillUnixEnv(given.names, given.values, &c.ctx, sid, home, user));
  EXPECT_STREQ("/u02/other", given.values[0]);
  EXPECT_STREQ("OTHER", given.values[1]);
  EXPECT_STREQ("someone", given.values[3]);
  EXPECT_EQ(0u, std::string(given.values[2]).find(base + ":" + base + "64:/u02/other/lib64:"));
}

TEST_F(OracleEnvTest, LibraryPathThatDoesNotFitIsRefused) {
  registry->Set("Base", "dBASEHOME", "/b");
  // The composed value adds ":/b:/b64:/h/lib64:/h/lib" (24 characters) to the caller's path.
  const std::string suffix = ":/b:/b64:/h/lib64:/h/lib";
  struct Case {
    size_t existing;
    int result;
    const char* firstErr;
  };
  const Case cases[] = {
      {1023 - suffix.size(), 0, ""},
      {1024 - suffix.size(), -1, "LD_LIBRARY_PATH of 1024 characters does not fit in 1024 bytes."},
      {1023, -1, "LD_LIBRARY_PATH of 1047 characters does not fit in 1024 bytes."},
      {1024, -1, "GETENVIRONMENTVARIABLE(LD_LIBRARY_PATH) failed ret=1025."},
      {5000, -1, "GETENVIRONMENTVARIABLE(LD_LIBRARY_PATH) failed ret=5001."},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.existing);
    setenv("LD_LIBRARY_PATH", std::string(tc.existing, 'p').c_str(), 1);
    Context c("ORCL", "/h", "oracle", nullptr);
    capture->Clear();
    EnvArrays env;
    EXPECT_EQ(tc.result, OraLibFillUnixEnv(env.names, env.values, &c.ctx, nullptr, nullptr, nullptr));
    EXPECT_STREQ(tc.firstErr, c.firstErr);
    if (tc.result == 0) {
      EXPECT_EQ(1023u, std::strlen(env.values[2]));
    } else {
      EXPECT_EQ(nullptr, env.values[2]);
      EXPECT_EQ(std::vector<std::string>{tc.firstErr}, Lines(kFillTag));
    }
  }
}

TEST_F(OracleEnvTest, MissingBaseDirectoryFailsWithoutARecord) {
  registry->Delete("Base", "dBASEHOME");
  Context c("ORCL", "/u01/db", "oracle", nullptr);
  EnvArrays env;
  EXPECT_EQ(-1, OraLibFillUnixEnv(env.names, env.values, &c.ctx, nullptr, nullptr, nullptr));
  EXPECT_STREQ("", c.firstErr);
  EXPECT_TRUE(Lines(kFillTag).empty());
  // The partly filled arrays are the caller's to free (EnvArrays does).
  EXPECT_STREQ("ORACLE_HOME", env.names[0]);
}

TEST_F(OracleEnvTest, MissingContextValuesAreRefused) {
  Context c("ORCL", nullptr, "oracle", nullptr);
  EnvArrays env;
  EXPECT_EQ(-1, OraLibFillUnixEnv(env.names, env.values, &c.ctx, nullptr, nullptr, nullptr));
  EXPECT_STREQ("Oracle SID, Oracle home or OS user not given.", c.firstErr);
  EXPECT_EQ(nullptr, env.names[0]);
  EXPECT_EQ(-1, OraLibFillUnixEnv(nullptr, env.values, &c.ctx, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, OraLibFillUnixEnv(env.names, env.values, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(OracleEnvTest, BasePathBuffer) {
  registry->Set("Base", "dBASEHOME", "/opt/x/Base");
  char buffer[32];
  EXPECT_EQ(0, OraLibGetTarvikBasePath(buffer, sizeof buffer));
  EXPECT_STREQ("/opt/x/Base", buffer);
  // Exactly fitting (11 characters and the terminator), and one byte short.
  EXPECT_EQ(0, OraLibGetTarvikBasePath(buffer, 12));
  EXPECT_STREQ("/opt/x/Base", buffer);
  EXPECT_EQ(-1, OraLibGetTarvikBasePath(buffer, 11));
  EXPECT_STREQ("", buffer);
  EXPECT_EQ(-1, OraLibGetTarvikBasePath(nullptr, 32));
  registry->Delete("Base", "dBASEHOME");
  std::strcpy(buffer, "stale");
  EXPECT_EQ(-1, OraLibGetTarvikBasePath(buffer, sizeof buffer));
  EXPECT_STREQ("", buffer);
}

TEST_F(OracleEnvTest, FirstErrorKeepsTheFirstMessageAndLogsEvery) {
  Context c("ORCL", "/u01/db", "oracle", nullptr);
  EXPECT_EQ(-1, OraLibSetFirstErr("Tag::One", &c.ctx, false, "first %s %d", "problem", 1));
  EXPECT_EQ(-1, OraLibSetFirstErr("Tag::Two", &c.ctx, true, "second problem"));
  EXPECT_STREQ("first problem 1.", c.firstErr);
  EXPECT_EQ(std::vector<std::string>{"first problem 1."}, Lines("Tag::One"));
  EXPECT_EQ(std::vector<std::string>{"second problem."}, Lines("Tag::Two"));
  for (const auto& r : capture->Records()) EXPECT_TRUE(r.isError) << r.text;

  // Null or empty format: nothing at all.
  capture->Clear();
  Context fresh("ORCL", "/u01/db", "oracle", nullptr);
  EXPECT_EQ(-1, OraLibSetFirstErr("Tag::Three", &fresh.ctx, false, nullptr));
  EXPECT_EQ(-1, OraLibSetFirstErr("Tag::Three", &fresh.ctx, false, "%s", ""));
  EXPECT_STREQ(".", fresh.firstErr);
  EXPECT_EQ(std::vector<std::string>{"."}, Lines("Tag::Three"));
}

TEST_F(OracleEnvTest, FirstErrorIsCutToItsBufferAndNeedsNoLogHandle) {
  Context c("ORCL", "/u01/db", "oracle", nullptr);
  delete c.event;
  c.event = nullptr;
  const std::string longText(3000, 'm');
  EXPECT_EQ(-1, OraLibSetFirstErr("Tag::Long", &c.ctx, false, "%s", longText.c_str()));
  EXPECT_EQ(std::string(1022, 'm') + ".", std::string(c.firstErr));
  EXPECT_TRUE(capture->Records().empty());
  // Without a context nothing is written anywhere, and still -1.
  EXPECT_EQ(-1, OraLibSetFirstErr("Tag::None", nullptr, false, "lost"));
  EXPECT_TRUE(capture->Records().empty());
}

TEST_F(OracleEnvTest, LanguageAndDateFormatToleratesNullBuffersAndContext) {
  registry->Set("OracleAgent", "NLS_LANG", "AMERICAN_AMERICA.AL32UTF8");
  char buffer[ORA_NLS_VALUE_SIZE];
  EXPECT_EQ(0, OraLibGetNlsLang(nullptr, buffer, nullptr));
  EXPECT_STREQ("AMERICAN_AMERICA.AL32UTF8", buffer);
  EXPECT_EQ(0, OraLibGetNlsLang(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, OraLibGetNlsDateFormat(nullptr, buffer));
  EXPECT_STREQ("Mon DD YYYY HH24:MI:SS", buffer);
  EXPECT_EQ(0, OraLibGetNlsDateFormat(nullptr, nullptr));
}

}  // namespace

// The SQL*Plus personality: banner, prompts, the connect command, SET options, queries
// printed in SQL*Plus's column layout, and its error blocks.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "SimIo.h"
#include "Sql.h"
#include "Tables.h"
#include "Tools.h"

namespace sim {

namespace {

const char kDatabaseBanner[] = "Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production\nVersion 19.3.0.0.0\n";

struct Settings {
  bool heading = true;
  int linesize = 80;
  int pagesize = 14;
  int newpage = 1;
  int feedback = 6;  // 0: off
  int numwidth = 10;
  std::string colsep = " ";
  std::string prompt = "SQL> ";
  bool sqlErrorExit = false;
  int sqlErrorCode = 0;
  bool sqlErrorCodeIsSqlcode = false;
  char define = '&';  // the substitution prefix; 0 when SET DEFINE OFF
  bool verify = true;
};

// SQL*Plus's own texts in the language that NLS_LANG selects (its part before "_"). ORA-
// codes stay as they are; the texts of the few ORA- lines this stand-in prints are
// translated as the server would.
struct Texts {
  const char* error = "ERROR:";
  const char* errorAtLine = "ERROR at line %s:";
  const char* connected = "Connected.";
  const char* connectedTo = "Connected to:";
  const char* idle = "Connected to an idle instance.";
  const char* noRows = "no rows selected";
  const char* enterValue = "Enter value for %s: ";
  bool german = false;
};

Texts TextsFor(const char* nlsLang) {
  Texts t;
  std::string lang = nlsLang ? nlsLang : "";
  lang = Upper(lang.substr(0, lang.find('_')));
  if (lang == "GERMAN") {
    t.error = "FEHLER:";
    t.errorAtLine = "FEHLER in Zeile %s:";
    t.connected = "Verbunden.";
    t.connectedTo = "Verbunden mit:";
    t.idle = "Bei einer nicht hochgefahrenen Instanz angemeldet.";
    t.noRows = "Es wurden keine Zeilen ausgew\xc3\xa4hlt";
    t.enterValue = "Geben Sie einen Wert f\xc3\xbcr %s ein: ";
    t.german = true;
  }
  return t;
}

// The server's text of an ORA- line in the session's language.
std::string ServerText(const Texts& texts, const std::string& line) {
  if (!texts.german) return line;
  static const struct {
    const char* code;
    const char* german;
  } kGerman[] = {
      {"ORA-01034:", "ORA-01034: ORACLE nicht verf\xc3\xbcgbar"},
      {"ORA-27101:", "ORA-27101: Shared Memory Realm existiert nicht"},
      {"ORA-00942:", "ORA-00942: Tabelle oder View nicht vorhanden"},
      {"ORA-01017:", "ORA-01017: Ung\xc3\xbcltiger Benutzername/Passwort; Anmeldung abgelehnt"},
  };
  for (const auto& g : kGerman)
    if (line.compare(0, std::char_traits<char>::length(g.code), g.code) == 0) return g.german;
  return line;
}

std::string Printf1(const char* format, const std::string& arg) {
  std::string out;
  const char* at = std::strstr(format, "%s");
  if (!at) return format;
  out.assign(format, at);
  out += arg;
  out += at + 2;
  return out;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::string w;
  for (char c : line) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) out.push_back(w);
  return out;
}

std::string StripSemicolon(std::string s) {
  s = Trim(s);
  while (!s.empty() && s.back() == ';') s = Trim(s.substr(0, s.size() - 1));
  return s;
}

// SQL*Plus accepts a command or option when the word is a prefix of its name at least
// `min` characters long.
bool Abbrev(const std::string& word, const char* full, size_t min) {
  std::string w = Upper(word);
  std::string f = full;
  return w.size() >= min && w.size() <= f.size() && f.compare(0, w.size(), w) == 0;
}

std::string Pad(const std::string& s, size_t width, bool right) {
  if (s.size() >= width) return s;
  return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class SqlPlus {
 public:
  SqlPlus(Environment* env) : m_env(env), m_texts(TextsFor(std::getenv("NLS_LANG"))) {}
  int Run(const std::vector<std::string>& args);

 private:
  bool ReadLine(const std::string& prompt, std::string* line) {
    if (!m_silent) m_out.Put(prompt);
    return m_in.GetLine(line, &m_out);
  }
  void Delay() {
    if (m_env->local() && m_env->local()->delayMs > 0) {
      m_out.Flush();
      SleepMs(m_env->local()->delayMs);
    }
  }
  bool DoConnect(const std::string& logonText, bool fromCommandLine);
  void Disconnect(bool announce);
  void DoSet(const std::string& rest);
  void DoShow(const std::string& rest);
  bool DoWhenever(const std::vector<std::string>& words);
  int ExitCode(const std::vector<std::string>& words, bool* ok);
  void RunSql(const std::string& statement);
  void PrintSqlError(const std::string& statement, const SqlError& error);
  void PrintResult(const ResultSet& rs);
  int Finish(int code);
  bool Substitute(const std::string& line, std::string* out);

  Environment* m_env;
  Texts m_texts;
  Input m_in;
  Output m_out;
  Settings m_set;
  Session m_session;
  bool m_silent = false;
  bool m_exitRequested = false;
  int m_exitCode = 0;
  std::string m_lastStatement;
  int m_lastSqlcode = 0;
  std::map<std::string, std::string> m_defines;  // variables kept by "&&", by upper-case name
  std::string m_verify;  // "old/new" lines of the statement being collected
  int m_verifyLine = 0;  // its line number, for those lines
};

// Replaces each "&name" (and "&&name") of `line` by its value, as SQL*Plus does on every
// line it reads while DEFINE is on: a name ends at the first character that is not a letter,
// digit, "_", "$" or "#", and one "." right after it is dropped. A variable that was not
// defined is asked for with "Enter value for name:" and the answer is the next input line;
// "&&" keeps the answer for later lines. False at the end of the input.
bool SqlPlus::Substitute(const std::string& line, std::string* out) {
  out->clear();
  const char prefix = m_set.define;
  if (prefix == 0 || line.find(prefix) == std::string::npos) {
    *out = line;
    return true;
  }
  auto nameChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
  };
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] != prefix) {
      *out += line[i++];
      continue;
    }
    size_t start = i + 1;
    bool keep = start < line.size() && line[start] == prefix;
    if (keep) ++start;
    size_t end = start;
    while (end < line.size() && nameChar(line[end])) ++end;
    if (end == start) {
      *out += line.substr(i, start - i);
      i = start;
      continue;
    }
    const std::string name = line.substr(start, end - start);
    std::string value;
    auto known = m_defines.find(Upper(name));
    if (known != m_defines.end()) {
      value = known->second;
    } else {
      m_out.Put(Printf1(m_texts.enterValue, name));
      if (!m_in.GetLine(&value, &m_out)) return false;
      if (keep) m_defines[Upper(name)] = value;
    }
    *out += value;
    i = end;
    if (i < line.size() && line[i] == '.') ++i;
  }
  return true;
}

bool SqlPlus::DoConnect(const std::string& logonText, bool fromCommandLine) {
  std::string text = StripSemicolon(logonText);
  bool wasConnected = m_session.connected;
  m_session = Session();
  if (text.empty()) {
    if (!ReadLine("Enter user-name: ", &text)) return false;
    text = Trim(text);
  }
  Logon logon;
  if (!ParseLogon(text, &logon)) {
    m_out.Put(
        "SP2-0306: Invalid option.\n"
        "Usage: CONN[ECT] [{logon|/|proxy} [AS {SYSDBA|SYSOPER|SYSASM|SYSBACKUP|SYSDG|SYSKM|SYSRAC}] [edition=value]]\n"
        "where <logon> ::= <username>[/<password>][@<connect_identifier>]\n"
        "      <proxy> ::= <proxyuser>[<username>][/<password>][@<connect_identifier>]\n");
    if (wasConnected) m_out.Put("Warning: You are no longer connected to ORACLE.\n");
    return false;
  }
  if (!logon.user.empty() && !logon.slash) {
    // No password given: SQL*Plus asks for it on its input.
    std::string pw;
    if (!ReadLine("Enter password: ", &pw)) pw.clear();
    logon.slash = true;
    logon.password = pw;
  }
  Delay();
  ConnectOutcome r = Connect(m_env, logon, "");
  if (!r.ok) {
    m_out.Put(std::string(m_texts.error) + "\n");
    for (const auto& l : r.error) m_out.Put(ServerText(m_texts, l) + "\n");
    m_out.Put("\n\n");
    if (wasConnected) m_out.Put("Warning: You are no longer connected to ORACLE.\n");
    return false;
  }
  if (!r.warning.empty()) {
    m_out.Put(std::string(m_texts.error) + "\n");
    for (const auto& l : r.warning) m_out.Put(ServerText(m_texts, l) + "\n");
    m_out.Put("\n\n");
  }
  m_session = r.session;
  if (m_silent) {
    // -S keeps SQL*Plus's own messages back; errors still show.
  } else if (fromCommandLine) {
    m_out.Put(m_session.idle ? std::string(m_texts.idle) + "\n\n"
                             : std::string(m_texts.connectedTo) + "\n" + kDatabaseBanner + "\n");
  } else {
    m_out.Put(std::string(m_session.idle ? m_texts.idle : m_texts.connected) + "\n");
  }
  return true;
}

void SqlPlus::Disconnect(bool announce) {
  if (m_silent) announce = false;
  if (m_session.connected && announce && !m_session.idle) {
    m_out.Put(std::string("Disconnected from ") + kDatabaseBanner);
  } else if (m_session.connected && announce) {
    m_out.Put("Disconnected\n");
  }
  m_session = Session();
}

void SqlPlus::DoSet(const std::string& rest) {
  std::vector<std::string> w = Words(StripSemicolon(rest));
  if (w.empty()) {
    m_out.Put("SP2-0265: set must be followed by an option\n");
    return;
  }
  auto onOff = [&](size_t i, const char* name, bool* target) {
    std::string v = i < w.size() ? Upper(w[i]) : "";
    if (v == "ON" || v == "OFF") {
      if (target) *target = v == "ON";
      return true;
    }
    m_out.Put(std::string("SP2-0265: ") + name + " must be set to ON or OFF\n");
    return false;
  };
  auto number = [&](size_t i, const char* name, int lo, int hi, int* target) {
    std::string v = i < w.size() ? w[i] : "";
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0') {
      m_out.Put(std::string("SP2-0268: ") + name + " option not a valid number\n");
      return false;
    }
    if (n < lo || n > hi) {
      m_out.Put(std::string("SP2-0267: ") + name + " option " + v + " out of range (" + std::to_string(lo) +
                " through " + std::to_string(hi) + ")\n");
      return false;
    }
    *target = static_cast<int>(n);
    return true;
  };
  auto text = [&](size_t i) {
    std::string v = i < w.size() ? w[i] : "";
    if (v.size() >= 2 && (v[0] == '\'' || v[0] == '"') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    return v;
  };
  for (size_t i = 0; i < w.size(); i += 2) {
    const std::string& o = w[i];
    if (Abbrev(o, "VERIFY", 3)) {
      if (!onOff(i + 1, "verify", &m_set.verify)) return;
    } else if (Abbrev(o, "DEFINE", 3)) {
      // ON, OFF or the prefix character itself.
      std::string v = text(i + 1);
      if (Upper(v) == "ON") {
        m_set.define = '&';
      } else if (Upper(v) == "OFF") {
        m_set.define = 0;
      } else if (v.size() == 1 && !std::isalnum(static_cast<unsigned char>(v[0])) && !std::isspace(static_cast<unsigned char>(v[0]))) {
        m_set.define = v[0];
      } else {
        m_out.Put("SP2-0272: define character cannot be alphanumeric or whitespace\n");
        return;
      }
    } else if (Abbrev(o, "HEADING", 3)) {
      if (!onOff(i + 1, "heading", &m_set.heading)) return;
    } else if (Abbrev(o, "LINESIZE", 3)) {
      if (!number(i + 1, "linesize", 1, 32767, &m_set.linesize)) return;
    } else if (Abbrev(o, "PAGESIZE", 5)) {
      if (!number(i + 1, "pagesize", 0, 50000, &m_set.pagesize)) return;
    } else if (Abbrev(o, "NEWPAGE", 4)) {
      if (i + 1 < w.size() && Upper(w[i + 1]) == "NONE") {
        m_set.newpage = 0;
      } else if (!number(i + 1, "newpage", 0, 999, &m_set.newpage)) {
        return;
      }
    } else if (Abbrev(o, "FEEDBACK", 4)) {
      std::string v = i + 1 < w.size() ? Upper(w[i + 1]) : "";
      if (v == "ON") {
        m_set.feedback = 1;
      } else if (v == "OFF") {
        m_set.feedback = 0;
      } else if (!number(i + 1, "feedback", 0, 50000, &m_set.feedback)) {
        return;
      }
    } else if (Abbrev(o, "NUMWIDTH", 4)) {
      if (!number(i + 1, "numwidth", 2, 50, &m_set.numwidth)) return;
    } else if (Abbrev(o, "COLSEP", 4)) {
      m_set.colsep = text(i + 1);
    } else if (Abbrev(o, "SQLPROMPT", 4)) {
      m_set.prompt = text(i + 1);
    } else if (Abbrev(o, "ECHO", 4) || Abbrev(o, "TRIMOUT", 5) || Abbrev(o, "TRIMSPOOL", 5) ||
               Abbrev(o, "VERIFY", 3) || Abbrev(o, "TERMOUT", 4) || Abbrev(o, "TIMING", 4) ||
               Abbrev(o, "TIME", 2) || Abbrev(o, "WRAP", 3) || Abbrev(o, "SQLBLANKLINES", 5) ||
               Abbrev(o, "TAB", 3) || Abbrev(o, "EMBEDDED", 3) || Abbrev(o, "AUTOCOMMIT", 4)) {
      if (!onOff(i + 1, Lower(o).c_str(), nullptr)) return;
    } else if (Abbrev(o, "SERVEROUTPUT", 9)) {
      onOff(i + 1, "serveroutput", nullptr);
      return;  // its further clauses (SIZE n, FORMAT ...) end the command
    } else if (Abbrev(o, "LONG", 4) || Abbrev(o, "ARRAYSIZE", 5)) {
      int ignored = 0;
      if (!number(i + 1, Lower(o).c_str(), 1, 2000000000, &ignored)) return;
    } else if (Abbrev(o, "UNDERLINE", 3)) {
      continue;  // takes ON, OFF or a character; nothing of it matters here
    } else {
      m_out.Put("SP2-0158: unknown SET option \"" + o + "\"\n");
      return;
    }
  }
}

void SqlPlus::DoShow(const std::string& rest) {
  std::string what = StripSemicolon(rest);
  if (Abbrev(what, "USER", 3)) {
    m_out.Put("USER is \"" + m_session.user + "\"\n");
    return;
  }
  if (Abbrev(what, "LINESIZE", 3)) {
    m_out.Put("linesize " + std::to_string(m_set.linesize) + "\n");
    return;
  }
  if (Abbrev(what, "HEADING", 3)) {
    m_out.Put(std::string("heading ") + (m_set.heading ? "ON" : "OFF") + "\n");
    return;
  }
  m_out.Put("SP2-0735: unknown SHOW option beginning \"" + what.substr(0, 10) + (what.size() > 10 ? "..." : "") +
            "\"\n");
}

bool SqlPlus::DoWhenever(const std::vector<std::string>& w) {
  if (w.size() >= 3 && Upper(w[1]) == "SQLERROR") {
    std::string action = Upper(w[2]);
    if (action == "CONTINUE") {
      m_set.sqlErrorExit = false;
      return true;
    }
    if (action == "EXIT") {
      std::vector<std::string> rest(w.begin() + 2, w.end());
      bool ok = true;
      m_set.sqlErrorCodeIsSqlcode = rest.size() > 1 && Upper(rest[1]) == "SQL.SQLCODE";
      m_set.sqlErrorCode = ExitCode(rest, &ok);
      if (!ok) return false;
      m_set.sqlErrorExit = true;
      return true;
    }
  } else if (w.size() >= 3 && Upper(w[1]) == "OSERROR") {
    return true;
  }
  m_out.Put("SP2-0591: Unable to allocate dynamic space needed (WHENEVER)\n");
  return false;
}

// EXIT/QUIT [SUCCESS|FAILURE|WARNING|n|SQL.SQLCODE] [COMMIT|ROLLBACK]; `words[0]` is the command.
int SqlPlus::ExitCode(const std::vector<std::string>& words, bool* ok) {
  *ok = true;
  if (words.size() < 2) return 0;
  std::string v = Upper(words[1]);
  if (v == "SUCCESS" || v == "COMMIT" || v == "ROLLBACK") return 0;
  if (v == "FAILURE") return 1;
  if (v == "WARNING") return 2;
  if (v == "SQL.SQLCODE") return m_lastSqlcode & 0xff;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (*end != '\0') {
    m_out.Put("SP2-0584: EXIT variable \"" + words[1] + "\" was non-numeric\n");
    *ok = false;
    return 0;
  }
  return static_cast<int>(n & 0xff);
}

void SqlPlus::PrintSqlError(const std::string& statement, const SqlError& error) {
  size_t lineStart = 0;
  for (size_t i = 0; i < error.pos && i < statement.size(); ++i)
    if (statement[i] == '\n') lineStart = i + 1;
  size_t lineEnd = statement.find('\n', lineStart);
  std::string line = statement.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
  int lineNo = 1;
  for (size_t i = 0; i < lineStart; ++i)
    if (statement[i] == '\n') ++lineNo;
  size_t column = error.pos - lineStart;
  m_out.Put(line + "\n" + std::string(column, ' ') + "*\n");
  m_out.Put(Printf1(m_texts.errorAtLine, std::to_string(lineNo)) + "\n");
  for (const auto& l : error.lines) m_out.Put(ServerText(m_texts, l) + "\n");
  m_out.Put("\n\n");
  if (!error.lines.empty() && error.lines[0].compare(0, 4, "ORA-") == 0)
    m_lastSqlcode = std::atoi(error.lines[0].c_str() + 4);
}

void SqlPlus::PrintResult(const ResultSet& rs) {
  size_t n = rs.columns.size();
  std::vector<size_t> width(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& c = rs.columns[i];
    if (c.type.number) {
      width[i] = static_cast<size_t>(m_set.numwidth);
      if (m_set.heading && c.heading.size() > width[i]) width[i] = c.heading.size();
    } else {
      width[i] = static_cast<size_t>(c.type.width > 0 ? c.type.width : 1);
    }
  }
  // Columns that do not fit on one line of `linesize` go on to the next line.
  std::vector<std::vector<size_t>> groups(1);
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t need = width[i] + (groups.back().empty() ? 0 : m_set.colsep.size());
    if (!groups.back().empty() && used + need > static_cast<size_t>(m_set.linesize)) {
      groups.emplace_back();
      used = 0;
      need = width[i];
    }
    groups.back().push_back(i);
    used += need;
  }
  auto emit = [&](const std::vector<std::string>& cells, const std::vector<bool>& right) {
    for (const auto& g : groups) {
      std::string line;
      for (size_t k = 0; k < g.size(); ++k) {
        size_t i = g[k];
        if (k > 0) line += m_set.colsep;
        line += Pad(cells[i], width[i], right[i]);
      }
      line = RTrim(line);
      // A single column wider than the line wraps at the line size.
      size_t ls = static_cast<size_t>(m_set.linesize);
      if (g.size() == 1 && line.size() > ls) {
        for (size_t p = 0; p < line.size(); p += ls) m_out.Put(RTrim(line.substr(p, ls)) + "\n");
      } else {
        m_out.Put(line + "\n");
      }
    }
  };
  std::vector<bool> right(n);
  std::vector<std::string> heads(n), unders(n);
  for (size_t i = 0; i < n; ++i) {
    right[i] = rs.columns[i].type.number;
    heads[i] = rs.columns[i].heading.substr(0, width[i]);
    unders[i] = std::string(width[i], '-');
  }
  bool paging = m_set.pagesize > 0;
  bool headings = paging && m_set.heading;
  size_t perRecord = groups.size();
  size_t perPage = 0;
  if (paging) {
    long avail = m_set.pagesize - m_set.newpage - (headings ? 2 * static_cast<long>(perRecord) : 0);
    perPage = avail / static_cast<long>(perRecord) > 0 ? static_cast<size_t>(avail / static_cast<long>(perRecord)) : 1;
  }
  for (size_t r = 0; r < rs.rows.size(); ++r) {
    if (paging && r % perPage == 0) {
      m_out.Put(std::string(static_cast<size_t>(m_set.newpage), '\n'));
      if (headings) {
        emit(heads, right);
        emit(unders, std::vector<bool>(n, false));
      }
    }
    std::vector<std::string> cells(n);
    for (size_t i = 0; i < n; ++i) {
      const Value& v = rs.rows[r][i];
      if (v.kind == Value::kNumber && rs.columns[i].type.number) {
        cells[i] = NumberInWidth(v.number, static_cast<int>(width[i]));
      } else {
        cells[i] = ValueText(v);
      }
    }
    emit(cells, right);
  }
  if (m_env->local()) m_out.PutFiller(m_env->local()->outputBytes);
  size_t count = rs.rows.size();
  if (count == 0) {
    if (m_set.feedback > 0) m_out.Put(std::string("\n") + m_texts.noRows + "\n\n");
    return;
  }
  if (m_set.feedback > 0 && count >= static_cast<size_t>(m_set.feedback)) {
    m_out.Put("\n" + std::to_string(count) + (count == 1 ? " row selected.\n" : " rows selected.\n"));
  }
  m_out.Put("\n");
}

void SqlPlus::RunSql(const std::string& statement) {
  m_lastStatement = statement;
  m_out.Put(m_verify);
  m_verify.clear();
  if (!m_session.connected) {
    m_out.Put("SP2-0640: Not connected\n");
    return;
  }
  Delay();
  SqlError error;
  std::string first = Upper(Words(statement).empty() ? "" : Words(statement)[0]);
  bool failed = false;
  if (m_session.idle) {
    error.lines = {"ORA-01034: ORACLE not available", "Process ID: 0", "Session ID: 0 Serial number: 0"};
    failed = true;
  } else if (first == "SELECT") {
    std::vector<std::string> injected = m_session.db->ErrorsFor("select");
    if (!injected.empty()) {
      error.lines = injected;
      failed = true;
    } else {
      DbCatalog catalog(m_session);
      ResultSet rs;
      if (RunQuery(statement, &catalog, &rs, &error)) {
        PrintResult(rs);
        return;
      }
      failed = true;
    }
  } else if (first == "COMMIT" || first == "ROLLBACK") {
    m_out.Put(first == "COMMIT" ? "\nCommit complete.\n\n" : "\nRollback complete.\n\n");
    return;
  } else if (first == "ALTER" && Words(statement).size() > 2 && Upper(Words(statement)[1]) == "SESSION" &&
             Upper(Words(statement)[2]) == "SET") {
    m_out.Put("\nSession altered.\n\n");
    return;
  } else {
    // Statements this stand-in does not carry out are refused rather than faked.
    error.lines = {"ORA-00900: invalid SQL statement"};
    failed = true;
  }
  if (failed) {
    PrintSqlError(statement, error);
    if (m_set.sqlErrorExit) {
      m_exitRequested = true;
      m_exitCode = m_set.sqlErrorCodeIsSqlcode ? (m_lastSqlcode & 0xff) : m_set.sqlErrorCode;
    }
  }
}

int SqlPlus::Finish(int code) {
  Disconnect(true);
  const State* st = m_env->local();
  if (st && st->exitCode >= 0) code = st->exitCode;
  m_out.Flush();
  return code;
}

bool IsSqlStart(const std::string& word) {
  static const char* kSql[] = {"SELECT", "WITH",     "INSERT", "UPDATE",   "DELETE", "MERGE",  "ALTER",
                               "CREATE", "DROP",     "GRANT",  "REVOKE",   "TRUNCATE", "COMMIT", "ROLLBACK",
                               "SAVEPOINT", "LOCK",  "EXPLAIN", "ANALYZE", "COMMENT", "RENAME", "AUDIT",
                               "NOAUDIT", "CALL",    "PURGE",  "FLASHBACK", "BEGIN", "DECLARE"};
  std::string u = Upper(word);
  size_t paren = u.find('(');
  if (paren != std::string::npos) u = u.substr(0, paren);
  for (const char* k : kSql)
    if (u == k) return true;
  return false;
}

int SqlPlus::Run(const std::vector<std::string>& args) {
  bool nolog = false, exitOnLogonFailure = false;
  std::string logon;
  for (const auto& a : args) {
    std::string u = Upper(a);
    if (u == "-S" || u == "-SILENT") {
      m_silent = true;
    } else if (u == "-L" || u == "-LOGON") {
      exitOnLogonFailure = true;
    } else if (u == "-V" || u == "-VERSION") {
      m_out.Put("\nSQL*Plus: Release 19.0.0.0.0 - Production\nVersion 19.3.0.0.0\n\n");
      m_out.Flush();
      return 0;
    } else if (u == "/NOLOG") {
      nolog = true;
    } else if (logon.empty() && a[0] != '@') {
      logon = a;
    }
  }
  const State* st = m_env->local();
  std::string error;
  if (!m_in.Open(st ? st->recordInput : "", st ? st->nulEndsInput : false, &error)) {
    fprintf(stderr, "oracle-sim: %s\n", error.c_str());
    return 97;
  }
  if (!m_silent) {
    m_out.Put("\nSQL*Plus: Release 19.0.0.0.0 - Production on " + BannerDate(std::time(nullptr)) +
              "\nVersion 19.3.0.0.0\n\nCopyright (c) 1982, 2019, Oracle.  All rights reserved.\n\n");
  }
  if (st && st->hang) {
    m_in.Drain(&m_out);
    HangForever(&m_out);
  }
  if (!nolog) {
    // Without /NOLOG SQL*Plus insists on a logon: the argument, then up to three tries
    // read from its input.
    bool ok = !logon.empty() && DoConnect(logon, true);
    for (int attempt = logon.empty() ? 0 : 1; !ok && attempt < 3; ++attempt) {
      if (exitOnLogonFailure && attempt > 0) {
        m_out.Put("SP2-0751: Unable to connect to Oracle.  Exiting SQL*Plus\n");
        m_out.Flush();
        return 1;
      }
      std::string text;
      if (!ReadLine("Enter user-name: ", &text)) {
        m_out.Flush();
        return 1;
      }
      if (Trim(text).empty()) continue;
      ok = DoConnect(text, true);
    }
    if (!ok) {
      m_out.Put("SP2-0157: unable to CONNECT to ORACLE after 3 attempts, exiting SQL*Plus\n");
      m_out.Flush();
      return 1;
    }
  }

  std::string line;
  std::string buffer;  // the SQL statement being collected
  int bufferLines = 0;
  for (;;) {
    std::string prompt = bufferLines == 0 ? m_set.prompt : Pad(std::to_string(bufferLines + 1), 3, true) + "  ";
    std::string raw;
    if (!ReadLine(prompt, &raw)) break;
    if (!Substitute(raw, &line)) break;
    if (line != raw && m_set.verify) {
      // Shown when the statement runs; SQL*Plus commands are not listed.
      char number[16];
      std::snprintf(number, sizeof number, "%3d", bufferLines + 1);
      // The SQL buffer keeps a line without the ";" that ends the statement.
      auto buffered = [](std::string text) {
        text = RTrim(text);
        if (!text.empty() && text.back() == ';') text.pop_back();
        return text;
      };
      m_verify += std::string("old ") + number + ": " + buffered(raw) + "\n" + "new " + number + ": " +
                  buffered(line) + "\n";
    }
    if (bufferLines == 0 && !IsSqlStart(Words(Trim(line)).empty() ? "" : Words(Trim(line))[0])) m_verify.clear();
    std::string t = Trim(line);
    if (bufferLines > 0) {
      if (t.empty() || t == ".") {  // a blank line ends the statement without running it
        buffer.clear();
        bufferLines = 0;
        continue;
      }
      if (t == "/") {
        std::string stmt = buffer;
        buffer.clear();
        bufferLines = 0;
        RunSql(stmt);
      } else {
        buffer += "\n" + line;
        ++bufferLines;
        std::string b = RTrim(buffer);
        if (!b.empty() && b.back() == ';' && Upper(Words(buffer)[0]) != "BEGIN" && Upper(Words(buffer)[0]) != "DECLARE") {
          std::string stmt = b.substr(0, b.size() - 1);
          buffer.clear();
          bufferLines = 0;
          RunSql(stmt);
        }
      }
      if (m_exitRequested) return Finish(m_exitCode);
      continue;
    }
    if (t.empty() || t.compare(0, 2, "--") == 0 || (t.compare(0, 2, "/*") == 0 && t.find("*/") != std::string::npos))
      continue;
    std::vector<std::string> w = Words(t);
    std::string rest = Trim(t.substr(w[0].size()));
    // "quit;" and "set heading off;" alike: a command word may carry the terminator.
    std::string cmd = w[0];
    while (cmd.size() > 1 && cmd.back() == ';') cmd.pop_back();
    if (t == "/") {
      if (m_lastStatement.empty()) {
        m_out.Put("SP2-0103: Nothing in SQL buffer to run.\n");
      } else {
        RunSql(m_lastStatement);
      }
    } else if (IsSqlStart(cmd)) {
      std::string b = RTrim(line);
      bool plsql = Upper(cmd) == "BEGIN" || Upper(cmd) == "DECLARE";
      if (!plsql && !b.empty() && b.back() == ';') {
        RunSql(Trim(b.substr(0, b.size() - 1)));
      } else {
        buffer = line;
        bufferLines = 1;
      }
    } else if (Abbrev(cmd, "CONNECT", 4)) {
      DoConnect(rest, false);
    } else if (Abbrev(cmd, "DISCONNECT", 4)) {
      Disconnect(true);
    } else if (Abbrev(cmd, "QUIT", 4) || Abbrev(cmd, "EXIT", 3)) {
      std::vector<std::string> ew = Words(StripSemicolon(t));
      bool ok = true;
      int code = ExitCode(ew, &ok);
      if (ok) return Finish(code);
    } else if (Upper(cmd) == "SET") {
      DoSet(rest);
    } else if (Abbrev(cmd, "SHOW", 3)) {
      DoShow(rest);
    } else if (Abbrev(cmd, "PROMPT", 3)) {
      m_out.Put(rest + "\n");
    } else if (Abbrev(cmd, "REMARK", 3)) {
      continue;
    } else if (Abbrev(cmd, "WHENEVER", 5)) {
      DoWhenever(Words(StripSemicolon(t)));
    } else if (Abbrev(cmd, "COLUMN", 3) || Abbrev(cmd, "SPOOL", 3) || Abbrev(cmd, "CLEAR", 2) ||
               Abbrev(cmd, "BREAK", 3) || Abbrev(cmd, "TTITLE", 3) || Abbrev(cmd, "BTITLE", 3)) {
      continue;  // layout and spool commands: no effect on what this stand-in prints
    } else if (cmd[0] == '@' || Abbrev(cmd, "START", 3)) {
      std::string file = cmd[0] == '@' ? cmd.substr(cmd[1] == '@' ? 2 : 1) : (w.size() > 1 ? w[1] : "");
      if (file.empty() && w.size() > 1) file = w[1];
      file = StripSemicolon(file);
      if (file.find('.') == std::string::npos) file += ".sql";
      m_out.Put("SP2-0310: unable to open file \"" + file + "\"\n");
    } else {
      m_out.Put("SP2-0734: unknown command beginning \"" + t.substr(0, 10) + (t.size() > 10 ? "..." : "") +
                "\" - rest of line ignored.\n");
    }
    if (m_exitRequested) return Finish(m_exitCode);
  }
  return Finish(0);
}

}  // namespace

int RunSqlPlus(Environment* env, const std::vector<std::string>& args) {
  SqlPlus tool(env);
  return tool.Run(args);
}

}  // namespace sim

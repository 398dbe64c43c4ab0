#include "Session.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

const std::vector<std::string>& NotAvailable() {
  static const std::vector<std::string> lines = {
      "ORA-01034: ORACLE not available", "ORA-27101: shared memory realm does not exist",
      "Linux-x86_64 Error: 2: No such file or directory", "Process ID: 0",
      "Session ID: 0 Serial number: 0"};
  return lines;
}

}  // namespace

bool Environment::Init(const std::string& home, const std::string& sid, std::string* error) {
  m_home = home;
  m_sid = sid;
  if (!sid.empty()) {
    m_local.reset(new State);
    if (!LoadState(home + "/sim/" + sid + ".state", sid, m_local.get(), error)) return false;
  }
  return true;
}

const State* Environment::FindService(const std::string& service) {
  if (m_local && m_local->ServesService(service)) return m_local.get();
  if (!m_othersLoaded) {
    m_othersLoaded = true;
    std::string dir = m_home + "/sim";
    if (DIR* d = opendir(dir.c_str())) {
      std::vector<std::string> names;
      while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 6 && n.compare(n.size() - 6, 6, ".state") == 0) names.push_back(n);
      }
      closedir(d);
      std::sort(names.begin(), names.end());
      for (const auto& n : names) {
        std::string sid = n.substr(0, n.size() - 6);
        if (sid == m_sid) continue;
        std::unique_ptr<State> st(new State);
        std::string ignored;
        if (LoadState(dir + "/" + n, sid, st.get(), &ignored)) m_others.push_back(std::move(st));
      }
    }
  }
  for (const auto& st : m_others)
    if (st->ServesService(service)) return st.get();
  return nullptr;
}

bool Environment::OsAuthenticationAllowed() const {
  struct stat home;
  if (stat(m_home.c_str(), &home) == 0 && home.st_uid == geteuid()) return true;
  struct stat oracle;
  if (stat((m_home + "/bin/oracle").c_str(), &oracle) != 0) return false;
  if (oracle.st_gid == getegid()) return true;
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  n = getgroups(n, groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, oracle.st_gid) != groups.begin() + n;
}

bool ParseLogon(const std::string& text, Logon* logon) {
  *logon = Logon();
  std::string s = Trim(text);
  size_t i = 0;
  auto readPart = [&](const char* stops, std::string* out) {
    if (i < s.size() && s[i] == '"') {
      size_t close = s.find('"', i + 1);
      if (close == std::string::npos) return false;
      *out = s.substr(i + 1, close - i - 1);
      i = close + 1;
      return true;
    }
    size_t b = i;
    while (i < s.size() && !std::strchr(stops, s[i]) && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    *out = s.substr(b, i - b);
    return true;
  };
  if (!readPart("/@", &logon->user)) return false;
  if (i < s.size() && s[i] == '/') {
    logon->slash = true;
    ++i;
    // Unquoted, "/" and "@" end the password as they do for SQL*Plus and RMAN; a password that
    // holds them (or a blank) logs on only in double quotes.
    if (!readPart("/@", &logon->password)) return false;
  }
  if (i < s.size() && s[i] == '@') {
    logon->hasService = true;
    ++i;
    std::string svc;
    if (!readPart("", &svc)) return false;
    if (svc.empty()) return false;
    logon->service = svc;
  }
  if (logon->user.empty() && !logon->slash) return false;
  // What follows: nothing, or AS <privilege>, or an edition clause.
  std::vector<std::string> words;
  std::string w;
  for (; i <= s.size(); ++i) {
    if (i == s.size() || std::isspace(static_cast<unsigned char>(s[i]))) {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += s[i];
    }
  }
  for (size_t k = 0; k < words.size(); ++k) {
    std::string u = Upper(words[k]);
    if (u == "AS" && k + 1 < words.size()) {
      std::string p = Upper(words[++k]);
      static const char* kPrivs[] = {"SYSDBA", "SYSOPER", "SYSASM", "SYSBACKUP", "SYSDG", "SYSKM", "SYSRAC"};
      bool known = false;
      for (const char* priv : kPrivs) known = known || p == priv;
      if (!known) return false;
      logon->privilege = p;
    } else if (u.compare(0, 8, "EDITION=") == 0) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// The password as the database receives it: a client whose NLS_LANG names a 7-bit character set
// (or none, which means US7ASCII) cannot carry bytes above 127, and they arrive as "?". A
// password with a non-ASCII letter then fails to log on, as it does with the real tools.
static std::string AsClientSent(const std::string& password) {
  const char* lang = std::getenv("NLS_LANG");
  std::string charset = lang ? Upper(lang) : "";
  const size_t dot = charset.rfind('.');
  charset = dot == std::string::npos ? "US7ASCII" : charset.substr(dot + 1);
  if (charset != "US7ASCII") return password;
  std::string sent = password;
  for (char& c : sent)
    if (static_cast<unsigned char>(c) > 127) c = '?';
  return sent;
}

ConnectOutcome Connect(Environment* env, const Logon& logon, const std::string& defaultPrivilege) {
  ConnectOutcome r;
  std::string privilege = logon.privilege.empty() ? defaultPrivilege : logon.privilege;

  const State* db = nullptr;
  if (logon.hasService) {
    db = env->FindService(logon.service);
    if (!db) {
      r.error = {"ORA-12154: TNS:could not resolve the connect identifier specified"};
      return r;
    }
  } else {
    if (env->sid().empty() || !env->local()) {
      r.error = {"ORA-12162: TNS:net service name is incorrectly specified"};
      return r;
    }
    db = env->local();
  }
  // Faults that come before any credential is looked at (listener, network, ...).
  std::vector<std::string> injected = db->ErrorsFor("connect");
  if (!injected.empty()) {
    r.error = injected;
    return r;
  }

  std::string user;
  const User* account = nullptr;
  bool osAuthenticated = false;
  if (!logon.hasService && !privilege.empty() && env->OsAuthenticationAllowed() &&
      (logon.user.empty() || logon.slash)) {
    // A local logon with a privilege by a member of the Oracle group: the operating
    // system vouches for the user and Oracle does not look at the password.
    osAuthenticated = true;
    user = "SYS";
  } else if (logon.user.empty()) {
    // "/" or "/@service": only an external password store can supply the credentials.
    const Wallet* wallet = nullptr;
    if (logon.hasService)
      for (const auto& w : db->wallets)
        if (EqualsIgnoreCase(w.service, logon.service)) wallet = &w;
    if (!wallet) {
      r.error = {"ORA-01017: invalid username/password; logon denied"};
      return r;
    }
    user = wallet->user;
    account = db->FindUser(user);
    if (!account) {
      r.error = {"ORA-01017: invalid username/password; logon denied"};
      return r;
    }
  } else {
    user = Upper(logon.user);
    account = db->FindUser(user);
    if (logon.slash && logon.password.empty()) {
      bool walletFor = false;
      if (logon.hasService)
        for (const auto& w : db->wallets)
          walletFor = walletFor || (EqualsIgnoreCase(w.service, logon.service) && w.user == user);
      if (!walletFor) {
        r.error = {"ORA-01005: null password given; logon denied"};
        return r;
      }
    } else if (!account || account->password != AsClientSent(logon.password)) {
      r.error = {"ORA-01017: invalid username/password; logon denied"};
      return r;
    }
    if (!account) {
      r.error = {"ORA-01017: invalid username/password; logon denied"};
      return r;
    }
  }

  if (!osAuthenticated) {
    if (account->status == "LOCKED") {
      r.error = {"ORA-28000: the account is locked"};
      return r;
    }
    if (!privilege.empty() && !account->Has(privilege)) {
      r.error = {"ORA-01031: insufficient privileges"};
      return r;
    }
    if (account->status == "EXPIRED") {
      r.error = {"ORA-28001: the password has expired"};
      return r;
    }
    if (account->status == "EXPIRED(GRACE)") r.warning = {"ORA-28002: the password will expire within 7 days"};
  }

  if (privilege.empty()) {
    if (db->openState == "SHUTDOWN") {
      r.error = NotAvailable();
      r.warning.clear();
      return r;
    }
    if (db->openState == "MOUNTED") {
      r.error = {"ORA-01033: ORACLE initialization or shutdown in progress", "Process ID: 0",
                 "Session ID: 0 Serial number: 0"};
      r.warning.clear();
      return r;
    }
  }
  r.ok = true;
  r.session.connected = true;
  r.session.idle = db->openState == "SHUTDOWN";
  r.session.db = db;
  r.session.user = user;
  r.session.privilege = privilege;
  return r;
}

}  // namespace sim

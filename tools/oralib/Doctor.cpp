// oralib doctor: walks the chain the agent walks for one application, in its order, and says
// for each link what it saw: PASS, WARN or FAIL, with what to do on FAIL. It changes nothing:
// no RAC status file is written and no sweep acts.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Command.h"
#include "Setup.h"
#include "oralib/AgentContext.h"
#include "oralib/DbProbes.h"
#include "oralib/OraErrors.h"
#include "oralib/OracleEnv.h"
#include "oralib/OscSweepCheck.h"
#include "oralib/Qualification.h"
#include "oralib/Registry.h"
#include "platform/Database.h"
#include "platform/Entities.h"
#include "platform/Log.h"
#include "platform/Password.h"
#include "platform/Registry.h"

namespace {

const char kUsage[] =
    "Usage: oralib doctor --app ID [--log-threshold N] [--disk-threshold PERCENT]\n"
    "                     [--timeout SECONDS] [-v]\n"
    "\n"
    "Walks the chain the agent walks for application (subclient) --app, in its order, and\n"
    "prints one line per check: PASS, WARN or FAIL with the value it saw and, on FAIL, what\n"
    "to do. A check that cannot run because an earlier one failed is shown as SKIP.\n"
    "  1. the registry, the sections the library reads, the log folder and log levels\n"
    "  2. the management database, the application, its instance, client and backup set;\n"
    "     the RAC nodes of a RAC instance\n"
    "  3. the password key file (owner and mode) and the stored connect password (it must\n"
    "     decrypt; it is never printed)\n"
    "  4. the Oracle home, bin/sqlplus, bin/rman and bin/oracle for the Oracle OS user, the\n"
    "     user, its groups and the InitGroups setting\n"
    "  5. the environment the Oracle tools get (ORACLE_HOME, ORACLE_SID, NLS_LANG, TNS_ADMIN,\n"
    "     LD_LIBRARY_PATH)\n"
    "  6. the logon, the database open, ARCHIVELOG mode, the account's status\n"
    "  7. the archive destination, the log count, the space against the thresholds and the\n"
    "     decision that would be taken now, with the rule that decided (as 'oralib qualify')\n"
    "  8. the media agents' mount paths of the application and what a sweep would do (it only\n"
    "     looks)\n"
    "  9. the RAC status file and the job results folder\n"
    "  --log-threshold N, --disk-threshold PERCENT  the thresholds of the decision (default 0,\n"
    "                                               the test off)\n"
    "  --timeout SECONDS  the longest any one Oracle tool run may take\n"
    "  -v, --verbose      log everything the library writes\n"
    "Nothing is changed: the decision is taken without writing the RAC status file.\n"
    "\n"
    "Exit code 0 when every check passed, 1 when one warned, 3 when one failed, 2 on a usage\n"
    "error.\n";

enum Status { kPass, kWarn, kFail, kSkip };

const char* StatusText(Status s) {
    switch (s) {
        case kPass:
            return "PASS";
        case kWarn:
            return "WARN";
        case kFail:
            return "FAIL";
        case kSkip:
            return "SKIP";
    }
    return "?";
}

struct Check {
    std::string name;
    Status status;
    std::string value;
    std::string hint;
};

class Report {
  public:
    void Add(const std::string& name, Status status, const std::string& value,
             const std::string& hint = "") {
        m_checks.push_back({name, status, value, hint});
        if (status == kFail) m_failed = true;
    }
    // A check that an earlier failure keeps from running.
    void Skip(const std::string& name, const std::string& because) {
        m_checks.push_back({name, kSkip, "not checked: " + because, ""});
    }
    bool Failed() const { return m_failed; }
    const std::vector<Check>& Checks() const { return m_checks; }

  private:
    std::vector<Check> m_checks;
    bool m_failed = false;
};

std::string Errno(int e) { return std::strerror(e); }

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

int RegistryInt(const char* section, const char* key, int fallback) {
    int value = fallback;
    ZUPlatformInfo().getRegInt(section, key, &value);
    return value;
}

bool RegistryString(const char* section, const char* key, std::string* value) {
    return ZUPlatformInfo().getString(section, key, value) && !value->empty();
}

// Whether `uid` with groups `gids` may execute `path` (root: any execute bit).
bool ExecutableBy(const struct stat& st, uid_t uid, const std::vector<gid_t>& gids) {
    if (uid == 0) return (st.st_mode & 0111) != 0;
    if (st.st_uid == uid) return (st.st_mode & S_IXUSR) != 0;
    for (gid_t g : gids) {
        if (st.st_gid == g) return (st.st_mode & S_IXGRP) != 0;
    }
    return (st.st_mode & S_IXOTH) != 0;
}

// The Oracle error lines of what the library logged, the first of each record.
std::vector<std::string> OraLines(const std::vector<ZuLogRecord>& records, size_t from) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (size_t i = from; i < records.size(); ++i) {
        if (records[i].text.find("ORA-") == std::string::npos) continue;
        std::vector<std::string> lines;
        GetORAPrefixErrors(records[i].text, lines, false, nullptr);
        for (std::string line : lines) {
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']') line = line.substr(1, line.size() - 2);
            const std::string::size_type at = line.find("ORA-");
            if (at != std::string::npos) line.erase(0, at);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
            if (seen.insert(line).second) out.push_back(line);
        }
    }
    return out;
}

bool AnyText(const std::vector<ZuLogRecord>& records, size_t from, const std::string& part) {
    for (size_t i = from; i < records.size(); ++i) {
        if (records[i].text.find(part) != std::string::npos) return true;
    }
    return false;
}

std::string LogonHint(const std::string& ora) {
    if (ora.compare(0, 9, "ORA-01017") == 0) {
        return "the stored user or password is wrong: store the password again with 'zuadmin "
               "set-password INSTANCE_ID'";
    }
    if (ora.compare(0, 9, "ORA-01034") == 0 || ora.compare(0, 9, "ORA-27101") == 0) {
        return "the instance is not running: start it (sqlplus / as sysdba, startup)";
    }
    if (ora.compare(0, 9, "ORA-28000") == 0) return "the account is locked: unlock it (alter user ... account unlock)";
    if (ora.compare(0, 9, "ORA-28001") == 0) return "the account's password has expired: set a new one and store it";
    if (ora.compare(0, 9, "ORA-12154") == 0 || ora.compare(0, 9, "ORA-12514") == 0) {
        return "the TNS service name is not known: check the instance's TNSServiceName and TNS_ADMIN";
    }
    return "see the Oracle error; 'oralib probe --app ID' shows the whole answer";
}

// Runs the decision on a scratch copy of the registry whose job results folder is a private
// one, so the RAC status file the agent reads is not written. The copy is removed afterwards.
class ScratchJobResults {
  public:
    ScratchJobResults() {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/oralib-doctor.XXXXXX";
        if (!::mkdtemp(pattern)) return;
        m_dir = pattern;
        const std::string root = ZUPlatformInfo::getRegistryRoot();
        std::error_code ec;
        fs::copy(root, m_dir + "/registry", fs::copy_options::recursive, ec);
        if (ec) return;
        const char* old = std::getenv("ZU_REGISTRY_DIR");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        ::setenv("ZU_REGISTRY_DIR", (m_dir + "/registry").c_str(), 1);
        // Every instance of the copy: the status file's folder is found through the client's
        // instance, which need not be the focus.
        for (const auto& entry : fs::directory_iterator(m_dir + "/registry", ec)) {
            if (!entry.is_directory()) continue;
            ZUPlatformInfo info;
            if (info.setFocus(entry.path().filename().string()) != 0) continue;
            info.setString("Base", "dJOBRESULTSDIR", (m_dir + "/jobResults").c_str(), -1);
        }
        m_active = true;
    }
    ~ScratchJobResults() {
        if (m_active) {
            if (m_hadOld) ::setenv("ZU_REGISTRY_DIR", m_old.c_str(), 1);
            else ::unsetenv("ZU_REGISTRY_DIR");
        }
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
        }
    }
    bool Active() const { return m_active; }

  private:
    std::string m_dir;
    std::string m_old;
    bool m_hadOld = false;
    bool m_active = false;
};

struct Context {
    bool built = false;
    std::string sid, home, user, tns;
    std::vector<std::string> reasons;
};

int Run(oracli::Invocation& inv) {
    oracli::ArgParser parser;
    unsigned long appId = 0;
    if (!oracli::ParseOptionsOnly(inv, &parser,
                                  {"--app", "--log-threshold", "--disk-threshold", "--timeout"},
                                  {"-v", "--verbose"}) ||
        !oracli::ParseAppOption(inv, parser, &appId)) {
        return oracli::kExitUsage;
    }
    long long logThreshold = 0;
    long long diskThreshold = 0;
    if (parser.Has("--log-threshold") &&
        (!oracli::ParseInt64(parser.Value("--log-threshold"), &logThreshold) || logThreshold < 0)) {
        return oracli::UsageError(inv, "--log-threshold needs a non-negative whole number");
    }
    if (parser.Has("--disk-threshold") &&
        (!oracli::ParseInt64(parser.Value("--disk-threshold"), &diskThreshold) || diskThreshold < 0)) {
        return oracli::UsageError(inv, "--disk-threshold needs a non-negative whole number");
    }
    std::string error;
    int timeout = 0;
    if (parser.Has("--timeout") && !oracli::ParseTimeout(parser.Value("--timeout"), &timeout, &error)) {
        return oracli::UsageError(inv, error);
    }
    if (parser.Has("-v") || parser.Has("--verbose")) oracli::UseVerboseLogLevels();
    Report report;

    // 1. Registry ---------------------------------------------------------------------------
    std::string root, why;
    const bool haveRegistry = oracli::RegistryExists(&root, &why);
    const std::string focus = ZUPI_Focus::getFocus();
    struct stat st;
    if (!haveRegistry) {
        report.Add("registry", kFail, "no registry at '" + root + "': " + why,
                   "set ZU_REGISTRY_DIR to the registry root (default /etc/ZuRegistry)");
    } else if (::stat((root + "/" + focus).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        report.Add("registry", kFail, "no instance '" + focus + "' under '" + root + "'",
                   "set ZuInstanceName to the instance's name (default Instance001)");
    } else if (::access((root + "/" + focus).c_str(), R_OK | X_OK) != 0) {
        report.Add("registry", kFail, root + "/" + focus + ": " + Errno(errno),
                   "run as a user that may read the registry (root)");
    } else {
        report.Add("registry", kPass, root + "/" + focus);
    }
    const bool registryOk = !report.Failed();
    if (registryOk) {
        std::string present, missing;
        for (const char* section : {"Base", "EventManager", "Hubnode", "OracleAgent"}) {
            const bool there = ::stat((root + "/" + focus + "/" + section).c_str(), &st) == 0;
            std::string& list = there ? present : missing;
            list += (list.empty() ? "" : ", ") + std::string(section);
        }
        if (missing.empty()) {
            report.Add("registry sections", kPass, present);
        } else {
            report.Add("registry sections", kWarn, present + "; missing: " + missing,
                       "the library uses its defaults for the values of a missing section");
        }
        std::string logDir;
        const int debugLevel = RegistryInt("EventManager", "nDebugLevel", 10);
        const int writerLevel = RegistryInt("EventManager", "nLogWriterLevel", 10);
        const std::string levels = "diagnostic level " + std::to_string(debugLevel) + ", writer level " +
                                   std::to_string(writerLevel) + ", rotated at " +
                                   std::to_string(RegistryInt("EventManager", "nLogMaxSizeMB", 20)) + " MB";
        if (!RegistryString("EventManager", "dEVLOGDIR", &logDir)) {
            report.Add("log folder", kWarn, "not configured: the library's log is not written (" + levels + ")",
                       "set EventManager/dEVLOGDIR to a folder for the logs");
        } else {
            report.Add("log folder", kPass, logDir + " (" + levels + ")");
        }
    } else {
        report.Skip("registry sections", "no registry");
        report.Skip("log folder", "no registry");
    }

    // 2. Management database and the application --------------------------------------------
    ZuDatabase db;
    std::unique_ptr<ApplicationId> app;
    int appType = 0;
    unsigned long instanceId = 0;
    if (registryOk) {
        std::string path;
        if (ZuDatabase::DefaultPath(path, &why) != ZUDB_OK) {
            report.Add("management database", kFail, "not configured (Hubnode/sManagementDatabase)",
                       "set Hubnode/sManagementDatabase to the database file");
        } else if (::access(path.c_str(), R_OK) != 0) {
            report.Add("management database", kFail, path + ": " + Errno(errno),
                       "create it with 'zuadmin init-db' or correct Hubnode/sManagementDatabase");
        } else if (db.open(path, &why) != ZUDB_OK) {
            report.Add("management database", kFail, why,
                       "the file is not a management database of this version: restore it or "
                       "create it with 'zuadmin init-db'");
        } else {
            report.Add("management database", kPass,
                       path + " (schema version " + std::to_string(ZuDatabase::kSchemaVersion) + ")");
        }
    } else {
        report.Skip("management database", "no registry");
    }
    if (db.isOpen()) {
        app.reset(new ApplicationId(appId));
        const int found = app->getApplicationId(&db);
        if (found != ZUDB_OK) {
            report.Add("application", kFail,
                       found == ZUDB_NOT_FOUND ? "application " + std::to_string(appId) + " not found"
                                               : app->getLastError(),
                       "check the application (subclient) id: 'sqlite3 DB \"select id, name from "
                       "application\"' lists them");
            app.reset();
        } else {
            const ZUAppIdInfo& info = app->getAppIdInfo();
            appType = info.appType;
            instanceId = static_cast<unsigned long>(info.instanceId);
            std::string instanceName, clientName, setName, guid;
            Instance inst(instanceId);
            inst.getInstanceName(instanceName, &db);
            ZUClient client(static_cast<unsigned long>(info.clientId));
            client.getName(clientName, &db);
            BackupSet* set = app->getBackupSet(&db);
            if (set) {
                set->getName(setName, &db);
                set->getGUIDStr(guid, &db);
            }
            report.Add("application", kPass,
                       "application " + std::to_string(appId) + ", type " + std::to_string(appType) +
                           ", instance " + instanceName + " (" + std::to_string(instanceId) + "), client " +
                           clientName + " (" + std::to_string(info.clientId) + "), backup set " +
                           (set ? setName + " (" + (guid.empty() ? std::string("no GUID") : guid) + ")"
                                : std::string("none")));
        }
    } else {
        report.Skip("application", "no management database");
    }
    if (app && appType == ZU_APPTYPE_ORACLE_RAC) {
        ZuStatement nodes(db,
                          "SELECT r.instance_name, c.name FROM rac_instance r JOIN client c ON c.id = "
                          "r.client_id WHERE r.instance_id = ?1 ORDER BY r.position");
        nodes.bind(1, static_cast<int64_t>(instanceId));
        std::string list;
        while (nodes.step() == ZuStatement::kRow) {
            list += (list.empty() ? "" : ", ") + nodes.text(0) + " on " + nodes.text(1);
        }
        std::string node;
        RegistryString("OracleAgent", "sPhysicalNodeName", &node);
        if (list.empty()) {
            report.Add("RAC nodes", kFail, "no RAC instance recorded",
                       "add the RAC instances of the database to the management database");
        } else {
            report.Add("RAC nodes", kPass, list + (node.empty() ? "" : "; this node: " + node));
        }
    }

    // 3 and 4 need the context the agent builds: SID, home, OS user, TNS admin, connect string.
    Context ctx;
    // Built once here and used again for the logon in 6.
    oracli::AgentContextOut agentContext;
    if (app) {
        std::string keyPath;
        if (!ZUPassword::KeyFilePath(keyPath, &why)) {
            report.Add("password key file", kFail, why, "create one with 'zuadmin genkey'");
        } else if (::lstat(keyPath.c_str(), &st) != 0) {
            report.Add("password key file", kFail, keyPath + ": " + Errno(errno),
                       "create it with 'zuadmin genkey' and store the passwords again");
        } else if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
                   (st.st_uid != 0 && st.st_uid != ::geteuid())) {
            report.Add("password key file", kFail,
                       keyPath + ": mode " + ModeText(st.st_mode) + ", owner uid " + std::to_string(st.st_uid),
                       "the key must be a regular file of its owner alone: chmod 0600, chown it to "
                       "the agent's user");
        } else {
            report.Add("password key file", kPass,
                       keyPath + " (mode " + ModeText(st.st_mode) + ", owner uid " + std::to_string(st.st_uid) + ")");
        }
        oracli::ToolLogCapture capture;
        if (agentContext.Init(appId) == 0) {
            ctx.built = true;
            ctx.sid = agentContext.sid ? agentContext.sid : "";
            ctx.home = agentContext.oraHome ? agentContext.oraHome : "";
            ctx.user = agentContext.osUser ? agentContext.osUser : "";
            ctx.tns = agentContext.tnsAdmin ? agentContext.tnsAdmin : "";
            const char* const connect = agentContext.connect;
            const bool hasPassword = connect && std::strchr(connect, '/') && std::strchr(connect, '/')[1] != '@' &&
                                     std::strchr(connect, '/')[1] != ' ' && std::strchr(connect, '/')[1] != '\0';
            report.Add("connect password", kPass,
                       hasPassword ? "stored and decrypts (not shown)"
                                   : "none stored (wallet or OS logon)");
        } else {
            for (const ZuLogRecord& r : capture.Records()) {
                if (r.isError) ctx.reasons.push_back(r.text);
            }
            std::string reason;
            for (const std::string& r : ctx.reasons) reason += (reason.empty() ? "" : "; ") + r;
            report.Add("connect password", kFail,
                       "the agent context could not be built: " + (reason.empty() ? std::string("no reason logged") : reason),
                       "check the instance's properties; store the password again with 'zuadmin set-password'");
        }
    } else {
        report.Skip("password key file", "no application");
        report.Skip("connect password", "no application");
    }

    // 4. Oracle home, tools and OS user ------------------------------------------------------
    bool toolsOk = false;
    if (ctx.built) {
        struct passwd* pw = ::getpwnam(ctx.user.c_str());
        std::vector<gid_t> gids;
        if (!pw) {
            report.Add("OS user", kFail, "no OS user '" + ctx.user + "'",
                       "correct the instance's OSUser property, or create the user");
        } else {
            int count = 64;
            gids.resize(static_cast<size_t>(count));
            if (::getgrouplist(pw->pw_name, pw->pw_gid, gids.data(), &count) < 0) {
                gids.resize(static_cast<size_t>(count));
                ::getgrouplist(pw->pw_name, pw->pw_gid, gids.data(), &count);
            }
            gids.resize(static_cast<size_t>(count));
            std::string groups;
            for (gid_t g : gids) {
                struct group* gr = ::getgrgid(g);
                groups += (groups.empty() ? "" : ",") + (gr ? std::string(gr->gr_name) : std::to_string(g));
            }
            char initGroups[64] = {};
            const bool hasInit = GetRegistryItemValue("InitGroups", initGroups, sizeof initGroups, nullptr, false,
                                                      nullptr) == 0;
            report.Add("OS user", kPass,
                       ctx.user + " (uid " + std::to_string(pw->pw_uid) + ", groups " + groups + "; InitGroups " +
                           (hasInit ? std::string(initGroups) : std::string("not set")) + ")");
        }
        if (::stat(ctx.home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            report.Add("Oracle home", kFail, ctx.home + ": " + Errno(errno ? errno : ENOTDIR),
                       "correct the instance's OracleHome property");
        } else {
            report.Add("Oracle home", kPass, ctx.home);
            toolsOk = pw != nullptr;
            for (const char* tool : {"sqlplus", "rman", "oracle"}) {
                const std::string path = ctx.home + "/bin/" + tool;
                const std::string name = std::string("bin/") + tool;
                if (::stat(path.c_str(), &st) != 0) {
                    report.Add(name, kFail, path + ": " + Errno(errno),
                               "the Oracle home is incomplete or not this instance's: check OracleHome");
                    toolsOk = false;
                } else if (pw && !ExecutableBy(st, pw->pw_uid, gids)) {
                    report.Add(name, kFail,
                               path + ": mode " + ModeText(st.st_mode) + ", not executable by " + ctx.user,
                               "give the Oracle OS user execute permission (it owns the Oracle home)");
                    toolsOk = false;
                } else {
                    report.Add(name, kPass, path + " (mode " + ModeText(st.st_mode) + ")");
                }
            }
        }
    } else {
        for (const char* name : {"OS user", "Oracle home", "bin/sqlplus", "bin/rman", "bin/oracle"}) {
            report.Skip(name, "no agent context");
        }
    }

    // 5. Environment ------------------------------------------------------------------------
    if (ctx.built) {
        char* names[8] = {};
        char* values[8] = {};
        char firstErr[ORA_FIRST_ERR_SIZE] = {};
        std::vector<char> s(ctx.sid.begin(), ctx.sid.end()), h(ctx.home.begin(), ctx.home.end()),
            u(ctx.user.begin(), ctx.user.end()), t(ctx.tns.begin(), ctx.tns.end());
        for (auto* v : {&s, &h, &u, &t}) v->push_back('\0');
        char* sidPtr = s.data();
        char* homePtr = h.data();
        char* userPtr = u.data();
        char* tnsPtr = t.data();
        char* noConnect = nullptr;
        EvEvent* event = new EvEvent();
        {
            OraAgentContext_t env(event, sidPtr, homePtr, userPtr, tnsPtr, firstErr, noConnect);
            const int filled = OraLibFillUnixEnv(names, values, &env, nullptr, nullptr, nullptr);
            std::map<std::string, std::string> got;
            for (int i = 0; i < 8 && names[i]; ++i) {
                got[names[i]] = values[i] ? values[i] : "";
                std::free(names[i]);
                std::free(values[i]);
            }
            delete event;
            std::string text;
            for (const char* key : {"ORACLE_HOME", "ORACLE_SID", "NLS_LANG", "TNS_ADMIN", "LD_LIBRARY_PATH"}) {
                auto it = got.find(key);
                text += (text.empty() ? "" : " ") + std::string(key) + "=" + (it == got.end() ? "(unset)" : it->second);
            }
            std::string nls = got.count("NLS_LANG") ? got["NLS_LANG"] : "";
            std::string upper;
            for (char c : nls) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (filled != 0) {
                report.Add("environment", kFail, text + " (" + firstErr + ")",
                           "the tools cannot be given their environment: see the cause");
            } else if (upper.compare(0, 9, "AMERICAN_") != 0) {
                report.Add("environment", kWarn, text,
                           "NLS_LANG is not English: Oracle then answers in another language, which the "
                           "library may not read; set OracleAgent/NLS_LANG to American_America.<charset>");
            } else if (!ctx.tns.empty() && (::stat(ctx.tns.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
                report.Add("environment", kWarn, text + " (TNS_ADMIN " + ctx.tns + " is not a folder)",
                           "correct the instance's TNSAdmin property");
            } else {
                report.Add("environment", kPass, text);
            }
        }
    } else {
        report.Skip("environment", "no agent context");
    }

    // 6. Logon, open, ARCHIVELOG, account ---------------------------------------------------
    bool databaseOk = false;
    if (ctx.built && toolsOk) {
        oracli::ToolLogCapture capture;
        size_t mark = capture.Records().size();
        int status = -1;
        bool expired = false;
        {
            oracli::Deadline deadline(inv, timeout);
            status = OraLibCheckDBStatus(&agentContext.ctx);
            expired = deadline.Expired();
        }
        const auto records = capture.Records();
        const std::vector<std::string> ora = OraLines(records, mark);
        std::string warning;
        for (const std::string& line : ora) {
            if (line.compare(0, 9, "ORA-28002") == 0) warning = line;
        }
        if (expired) {
            report.Add("logon", kFail, "timed out after " + std::to_string(timeout) + " s",
                       "sqlplus did not answer: check the instance and the listener");
        } else if (!ora.empty() && warning.empty()) {
            report.Add("logon", kFail, ora.front(), LogonHint(ora.front()));
        } else if (status != 0 && AnyText(records, mark, "Connected")) {
            report.Add("logon", kPass, ctx.user + " ran sqlplus and logged on");
        } else if (status != 0) {
            report.Add("logon", kFail,
                       agentContext.firstErr[0] ? agentContext.firstErr : "sqlplus gave no answer",
                       "'oralib probe --app ID -v' shows what sqlplus answered");
        } else {
            report.Add("logon", kPass, ctx.user + " ran sqlplus and logged on");
        }
        if (report.Checks().back().status == kPass) {
            if (!warning.empty()) {
                report.Add("account", kWarn, warning,
                           "change the password before it expires, then store it");
            } else {
                report.Add("account", kPass, "open");
            }
            if (status != 0) {
                report.Add("database open", kFail, "not open",
                           "open the database (alter database open)");
            } else {
                report.Add("database open", kPass, "open");
                mark = capture.Records().size();
                int archive = -1;
                {
                    oracli::Deadline deadline(inv, timeout);
                    archive = OraLibCheckDBStatusAndArchiveLogMode(&agentContext.ctx);
                    expired = deadline.Expired();
                }
                const auto after = capture.Records();
                if (expired) {
                    report.Add("ARCHIVELOG mode", kFail,
                               "timed out after " + std::to_string(timeout) + " s",
                               "sqlplus did not answer in time");
                } else if (archive == 0) {
                    report.Add("ARCHIVELOG mode", kPass, "ARCHIVELOG");
                    databaseOk = true;
                } else if (AnyText(after, mark, "NOARCHIVELOG")) {
                    report.Add("ARCHIVELOG mode", kFail, "NOARCHIVELOG",
                               "archived logs are not kept: switch the database to ARCHIVELOG mode "
                               "(shutdown, startup mount, alter database archivelog)");
                } else {
                    report.Add("ARCHIVELOG mode", kFail, "not open READ WRITE in ARCHIVELOG mode",
                               "'oralib probe --app ID' shows the database's answer");
                }
            }
        } else {
            report.Skip("account", "no logon");
            report.Skip("database open", "no logon");
            report.Skip("ARCHIVELOG mode", "no logon");
        }
    } else {
        for (const char* name : {"logon", "account", "database open", "ARCHIVELOG mode"}) {
            report.Skip(name, ctx.built ? "the Oracle tools cannot run" : "no agent context");
        }
    }

    // 7. Destination, count, space and the decision -----------------------------------------
    if (databaseOk) {
        OraQualificationReport q;
        int decision = -1;
        bool expired = false;
        {
            ScratchJobResults scratch;
            oracli::ToolLogCapture capture;
            oracli::Deadline deadline(inv, timeout);
            ApplicationId fresh(appId);
            if (appType != ZU_APPTYPE_ORACLE_RAC || scratch.Active()) {
                decision = CheckIfSubclientQualifyForBackupWithReport(&fresh, static_cast<unsigned long>(logThreshold),
                                                                      static_cast<unsigned long>(diskThreshold), q);
            }
            expired = deadline.Expired();
        }
        std::string stepErrors;
        for (const auto& step : q.failedSteps) stepErrors += (stepErrors.empty() ? "" : "; ") + step.step + ": " + step.errors;
        const char* kind = q.isFRA ? "recovery area" : q.destination.find('+') != std::string::npos ? "ASM" : "file system";
        if (expired) {
            report.Add("archive destination", kFail, "timed out after " + std::to_string(timeout) + " s",
                       "sqlplus did not answer in time");
        } else if (!q.destinationState.empty()) {
            report.Add("archive destination", kFail, q.destination + " (" + kind + ") is " + q.destinationState,
                       "archived logs cannot be written: see V$ARCHIVE_DEST.ERROR, free space or fix the "
                       "destination");
        } else if (q.destination.empty()) {
            report.Add("archive destination", kFail, stepErrors.empty() ? "could not be read" : stepErrors,
                       "check LOG_ARCHIVE_DEST_n and V$ARCHIVE_DEST");
        } else {
            report.Add("archive destination", kPass, q.destination + " (" + kind + ", VALID)");
        }
        if (q.countSucceeded) {
            report.Add("log count", kPass,
                       std::to_string(q.logCount) + " logs waiting for a backup" +
                           (logThreshold ? ", threshold " + std::to_string(logThreshold) : ", log test off"));
        } else if (q.measured && q.destinationState.empty() && !q.destination.empty()) {
            std::string countError;
            for (const auto& step : q.failedSteps) {
                if (step.step == "log count") countError = step.errors;
            }
            report.Add("log count", kFail, countError.empty() ? "could not be read" : countError,
                       "the Oracle user needs SELECT on V$ARCHIVED_LOG");
        } else {
            report.Skip("log count", "no archive destination");
        }
        if (q.spaceMeasured) {
            report.Add("space", kPass,
                       std::to_string(q.usedPercent) + " % used" +
                           (diskThreshold ? ", threshold " + std::to_string(diskThreshold) + " %" : ", space test off"));
        } else if (!q.spaceNotMeasured.empty()) {
            report.Add("space", kFail, "not measured: " + q.spaceNotMeasured,
                       "the recovery area, disk group or file system of the destination could not be read");
        } else {
            report.Add("space", kPass,
                       std::string("not measured: ") + (diskThreshold == 0 ? "disk threshold 0, the space test is off"
                                                                           : "the log count decided"));
        }
        const std::string rule = q.rule.empty() ? std::string("no rule reached") : q.rule;
        if (decision < 0) {
            report.Add("decision", kFail, "-1 (no decision): " + rule,
                       "a failed check above is the cause");
        } else {
            report.Add("decision", kPass,
                       std::to_string(decision) + (decision == 0 ? " (no backup now): " : " (backup now): ") + rule);
        }
    } else {
        for (const char* name : {"archive destination", "log count", "space", "decision"}) {
            report.Skip(name, "the database check did not pass");
        }
    }

    // 8. Mount paths of disk log backups ----------------------------------------------------
    if (app && db.isOpen()) {
        ZuStatement paths(db,
                          "SELECT m.id, m.path, m.ma_client_id, s.state FROM subclient_mount_path s JOIN "
                          "mount_path m ON m.id = s.mount_path_id WHERE s.app_id = ?1 ORDER BY m.id");
        paths.bind(1, static_cast<int64_t>(appId));
        std::set<unsigned long> agents;
        bool any = false;
        while (paths.step() == ZuStatement::kRow) {
            any = true;
            const std::string path = OscSweepCheck::mountPathFromDescriptor(paths.text(1)).empty()
                                         ? paths.text(1)
                                         : OscSweepCheck::mountPathFromDescriptor(paths.text(1));
            const std::string name = "mount path " + std::to_string(paths.int64(0));
            agents.insert(static_cast<unsigned long>(paths.int64(2)));
            const std::string state = "state " + std::to_string(paths.int64(3));
            if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                report.Add(name, kFail, path + " (" + state + "): " + Errno(errno ? errno : ENOTDIR),
                           "the media agent's mount path is not reachable: mount it or correct the library");
            } else {
                report.Add(name, kPass, path + " (" + state + ", media agent " + std::to_string(paths.int64(2)) + ")");
            }
        }
        if (!any) report.Add("mount paths", kPass, "none mapped (no disk log backups)");
        for (unsigned long agent : agents) {
            ApplicationId fresh(appId);
            OscSweepCheck sweep(agent, &fresh);
            const bool found = sweep.judgeSweepSourceLocations();
            std::string text = found ? std::to_string(sweep.getLogbackupDataPaths().size()) +
                                           " folder(s) hold log backups: a sweep job is due"
                                     : "no log backups: no sweep job";
            if (!sweep.getPlan().empty()) {
                text += "; would unmap " + std::to_string(sweep.getPlan().size()) + " inactive mount path(s)";
            }
            report.Add("sweep on media agent " + std::to_string(agent), kPass, text + " (looked only)");
        }
    } else {
        report.Skip("mount paths", "no application");
    }

    // 9. RAC status file and job results ----------------------------------------------------
    if (app) {
        ZUPI_CommClient comm;
        const std::string results = comm.getJobResultsDirectory(ZUPI_Focus::getFocusClientName(true));
        if (results.empty()) {
            report.Add("job results folder", appType == ZU_APPTYPE_ORACLE_RAC ? kFail : kWarn,
                       "not configured (Base/dJOBRESULTSDIR)",
                       "set Base/dJOBRESULTSDIR; the RAC status file and job results live there");
        } else if (::stat(results.c_str(), &st) != 0) {
            report.Add("job results folder", kWarn, results + ": " + Errno(errno),
                       "it is made when first needed; check that its parent exists");
        } else {
            report.Add("job results folder", kPass, results);
        }
        if (appType == ZU_APPTYPE_ORACLE_RAC) {
            const std::string file = OraLibRacStatusFilePath(appId);
            std::string content;
            if (file.empty()) {
                report.Skip("RAC status file", "no job results folder");
            } else if (::stat(file.c_str(), &st) != 0) {
                report.Add("RAC status file", kWarn, file + ": not written yet",
                           "the agent writes it at its next decision ('oralib qualify' writes it now)");
            } else {
                std::ifstream in(file);
                std::getline(in, content);
                report.Add("RAC status file", content == "OPEN" ? kPass : kWarn, file + ": " + content,
                           content == "OPEN" ? "" : "the agent last saw this node's database not open");
            }
        }
    } else {
        report.Skip("job results folder", "no application");
    }

    // The answer ----------------------------------------------------------------------------
    int code = oracli::kExitOk;
    for (const Check& c : report.Checks()) {
        if (c.status == kFail) code = oracli::kExitFailed;
        if (c.status == kWarn && code == oracli::kExitOk) code = oracli::kExitNo;
    }
    oracli::LogAnswer(inv, "application " + std::to_string(appId) + ": " +
                               (code == oracli::kExitOk ? "all checks passed"
                                                        : code == oracli::kExitNo ? "a check warned" : "a check failed"));
    if (inv.json) {
        std::string checks = "[";
        for (const Check& c : report.Checks()) {
            if (checks.size() > 1) checks += ",";
            oracli::JsonObject o;
            o.Add("name", c.name).Add("status", StatusText(c.status)).Add("value", c.value);
            if (c.hint.empty()) o.AddNull("hint");
            else o.Add("hint", c.hint);
            checks += o.Str();
        }
        checks += "]";
        std::cout << oracli::JsonObject()
                         .Add("command", "doctor")
                         .Add("appId", static_cast<long long>(appId))
                         .Add("exitCode", code)
                         .AddRaw("checks", checks)
                         .Str()
                  << "\n";
    } else {
        for (const Check& c : report.Checks()) {
            std::cout << StatusText(c.status) << "  " << c.name << ": " << c.value << "\n";
            if (!c.hint.empty() && c.status != kPass) std::cout << "      -> " << c.hint << "\n";
        }
    }
    return code;
}

const oracli::Registrar kRegistered({"doctor", "check the whole chain of an application and explain each link",
                                     kUsage, Run});

}  // namespace

#include "oralib/OracleEnv.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oralib/Registry.h"
#include "platform/Log.h"
#include "platform/Registry.h"

namespace {

const char kFillTag[] = "OraLib::FillUnixEnv";
const char kNlsLangTag[] = "::GetNlsLang";
const char kDateFormatTag[] = "::GetNlsDateFormat";
const char kAgentSection[] = "OracleAgent";
const char kDefaultNlsLang[] = "American_America.US7ASCII";
const char kDefaultDateFormat[] = "Mon DD YYYY HH24:MI:SS";

// The context's log handle, or a log object of the call's own when the caller gave none, so the
// lines are still written somewhere.
class CallLog {
public:
    explicit CallLog(OraAgentContext_t* ctx) : m_event(ctx && ctx->event ? ctx->event : &m_own) {}
    EvEvent* operator->() const { return m_event; }

private:
    EvEvent m_own;
    EvEvent* m_event;
};

char* Duplicate(const char* text) { return ::strdup(text ? text : ""); }

}  // namespace

int OraLibSetFirstErr(const char* function, OraAgentContext_t* ctx, bool, const char* format, ...) {
    if (!format || !*format) return -1;
    char message[ORA_FIRST_ERR_MSG_SIZE];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (written < 0) message[0] = '\0';
    // Keep room for the full stop: a long message loses its tail, never the terminator.
    size_t length = std::strlen(message);
    if (length > sizeof message - 2) length = sizeof message - 2;
    message[length] = '.';
    message[length + 1] = '\0';

    if (!ctx) return -1;
    if (ctx->event) ctx->event->Error(function ? function : "", "%s", message);
    if (ctx->firstErr && ctx->firstErr[0] == '\0') {
        // The library's callers hand in buffers of ORA_FIRST_ERR_SIZE bytes.
        std::snprintf(ctx->firstErr, ORA_FIRST_ERR_SIZE, "%s", message);
    }
    return -1;
}

int OraLibGetTarvikBasePath(char* path, int size) {
    if (!path || size < 1) return -1;
    path[0] = '\0';
    const char* home = ZUPI_Base::getHomeDirectory();
    if (!home || !*home) return -1;
    const size_t length = std::strlen(home);
    // A directory that does not fit is refused: a cut path would name another folder.
    if (length >= static_cast<size_t>(size)) return -1;
    std::memcpy(path, home, length + 1);
    return 0;
}

int OraLibGetNlsLang(OraAgentContext_t* ctx, char* nlsLang, char* sid) {
    if (!nlsLang) return 0;
    CallLog log(ctx);
    const char* oraSid = sid ? sid : (ctx && ctx->sid ? ctx->sid : "");
    char key[ORA_NLS_VALUE_SIZE];
    std::snprintf(key, sizeof key, "%s_NLS_LANG", oraSid);
    log->DebugLvl(kNlsLangTag, 2, "oraSid == %s", oraSid);

    if (GetRegistryItemValue(key, nlsLang, ORA_NLS_VALUE_SIZE, nullptr, false, kAgentSection) == 0) {
        log->Debug(kNlsLangTag, "NLS_LANG Registry Key %s s set to %s", key, nlsLang);
        return 0;
    }
    log->DebugLvl(kNlsLangTag, 3, "fetching registry key NLS_LANG");
    if (GetRegistryItemValue("NLS_LANG", nlsLang, ORA_NLS_VALUE_SIZE, nullptr, false,
                             kAgentSection) == 0) {
        log->Debug(kNlsLangTag, "NLS_LANG Registry Key  set to %s", nlsLang);
        return 0;
    }
    log->DebugLvl(kNlsLangTag, 3,
                  "registry key NLS_LANG not set therefore setting NLS_LANG to "
                  "American_America.US7ASCII");
    std::snprintf(nlsLang, ORA_NLS_VALUE_SIZE, "%s", kDefaultNlsLang);
    return 0;
}

int OraLibGetNlsDateFormat(OraAgentContext_t* ctx, char* dateFormat) {
    if (!dateFormat) return 0;
    if (GetRegistryItemValue("NLS_DATE_FORMAT", dateFormat, ORA_NLS_VALUE_SIZE, nullptr, false,
                             kAgentSection) == 0) {
        CallLog log(ctx);
        log->Debug(kDateFormatTag, "NLS_DATE_FORMAT Registry Key %s s set to %s", "NLS_DATE_FORMAT",
                   dateFormat);
        return 0;
    }
    std::snprintf(dateFormat, ORA_NLS_VALUE_SIZE, "%s", kDefaultDateFormat);
    return 0;
}

int OraLibFillUnixEnv(char** names, char** values, OraAgentContext_t* ctx, char* sid,
                      char* oraHome, char* osUser) {
    if (!names || !values || !ctx) return -1;
    CallLog log(ctx);

    char nlsLang[ORA_NLS_VALUE_SIZE] = "";
    char dateFormat[ORA_NLS_VALUE_SIZE] = "";
    OraLibGetNlsLang(ctx, nlsLang, sid);
    OraLibGetNlsDateFormat(ctx, dateFormat);

    if (!sid || !oraHome || !osUser) {
        sid = ctx->sid;
        oraHome = ctx->oraHome;
        osUser = ctx->osUser;
    }
    if (!sid || !oraHome || !osUser) {
        return OraLibSetFirstErr(kFillTag, ctx, false,
                                 "Oracle SID, Oracle home or OS user not given");
    }

    names[0] = Duplicate("ORACLE_HOME");
    names[1] = Duplicate("ORACLE_SID");
    names[2] = Duplicate("LD_LIBRARY_PATH");
    names[3] = Duplicate("ORACLE_USER");
    names[4] = Duplicate("NLS_LANG");
    values[0] = Duplicate(oraHome);
    values[1] = Duplicate(sid);
    values[3] = Duplicate(osUser);
    values[4] = Duplicate(nlsLang);

    char basePath[ORA_NLS_VALUE_SIZE];
    if (OraLibGetTarvikBasePath(basePath, sizeof basePath) != 0) return -1;

    char existing[ORA_LD_LIBRARY_PATH_SIZE];
    const int found = GETENVIRONMENTVARIABLE("LD_LIBRARY_PATH", existing, sizeof existing);
    std::string libraryPath;
    if (found > static_cast<int>(sizeof existing) - 1) {
        return OraLibSetFirstErr(kFillTag, ctx, false,
                                 "GETENVIRONMENTVARIABLE(LD_LIBRARY_PATH) failed ret=%d", found);
    }
    if (found > 0) {
        libraryPath = existing;
        libraryPath += ':';
    }
    libraryPath += basePath;
    libraryPath += ':';
    libraryPath += basePath;
    libraryPath += "64:";
    libraryPath += oraHome;
    libraryPath += "/lib64:";
    libraryPath += oraHome;
    libraryPath += "/lib";
    if (libraryPath.size() >= static_cast<size_t>(ORA_LD_LIBRARY_PATH_SIZE)) {
        return OraLibSetFirstErr(kFillTag, ctx, false,
                                 "LD_LIBRARY_PATH of %zu characters does not fit in %d bytes",
                                 libraryPath.size(), ORA_LD_LIBRARY_PATH_SIZE);
    }
    values[2] = Duplicate(libraryPath.c_str());

    const bool withTnsAdmin = ctx->tnsAdmin && ctx->tnsAdmin[0] != '\0';
    if (withTnsAdmin) {
        names[5] = Duplicate("TNS_ADMIN");
        values[5] = Duplicate(ctx->tnsAdmin);
    }
    // A copy that failed would end the list early and start the tool without part of its
    // environment.
    for (int i = 0; i < (withTnsAdmin ? 6 : 5); ++i) {
        if (!names[i] || !values[i]) {
            return OraLibSetFirstErr(kFillTag, ctx, false,
                                     "No memory for the Oracle environment, errno=%d", ENOMEM);
        }
    }

    if (!SETENVIRONMENTVARIABLE("NLS_LANG", nlsLang)) {
        return OraLibSetFirstErr(kFillTag, ctx, false,
                                 "SETENVIRONMENTVARIABLE(NLS_LANG=%s) failed, lastError=%d",
                                 nlsLang, errno);
    }
    log->DebugLvl(kFillTag, 2, "SETENVIRONMENTVARIABLE(NLS_DATE_FORMAT=%s)", dateFormat);
    if (!SETENVIRONMENTVARIABLE("NLS_DATE_FORMAT", dateFormat)) {
        return OraLibSetFirstErr(kFillTag, ctx, false,
                                 "SETENVIRONMENTVARIABLE(NLS_DATE_FORMAT=%s) failed, lastError=%d",
                                 dateFormat, errno);
    }
    return 0;
}

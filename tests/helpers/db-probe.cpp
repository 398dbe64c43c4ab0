// Runs both database probes in a fresh process, so that each test case gets its own first read of
// the backup role flags. The registry is the caller's (ZU_REGISTRY_DIR is inherited).
//
//   db-probe HOME SID OSUSER CONNECT [SECTION VALUE]
//
// Prints, one per line:
//   flags=N dataStandby=N logStandby=N logPrimary=N dataPrimary=N
//   status=R            OraLibCheckDBStatus
//   archive=R           OraLibCheckDBStatusAndArchiveLogMode
//   firstErr=TEXT
//   log=TAG|TEXT        each line the probes logged, in order
// With SECTION and VALUE it then stores VALUE as "sORARUNBKPONDBROLE" in SECTION and prints
//   flagsAgain=N        the flags read once more (the first read is kept for the process)
#include <cstdio>
#include <cstring>
#include <string>

#include "oralib/DbProbes.h"
#include "platform/Log.h"
#include "platform/Registry.h"

int main(int argc, char** argv) {
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr, "usage: db-probe HOME SID OSUSER CONNECT [SECTION VALUE]\n");
        return 2;
    }
    ZuCaptureLogSink capture;
    std::string home = argv[1], sid = argv[2], user = argv[3], connect = argv[4], tns;
    char* sidText = &sid[0];
    char* homeText = &home[0];
    char* userText = &user[0];
    char* tnsText = &tns[0];
    char* connectText = &connect[0];
    char firstErr[1024] = "";
    EvEvent* event = new EvEvent();
    OraAgentContext_t ctx(event, sidText, homeText, userText, tnsText, firstErr, connectText);

    std::printf("flags=%u dataStandby=%u logStandby=%u logPrimary=%u dataPrimary=%u\n",
                GetOraRunBackupOnStandby(), GetOraRunDataBackupOnStandby(),
                GetOraRunLogBackupOnStandby(), GetOraRunLogBackupOnPrimary(),
                GetOraRunDataBackupOnPrimary());
    std::printf("status=%d\n", OraLibCheckDBStatus(&ctx));
    std::printf("archive=%d\n", OraLibCheckDBStatusAndArchiveLogMode(&ctx));
    std::printf("firstErr=%s\n", firstErr);
    for (const auto& record : capture.Records()) {
        if (record.tag.compare(0, 19, "OraLib::OraLibCheck") == 0)
            std::printf("log=%s|%s\n", record.tag.c_str(), record.text.c_str());
    }
    if (argc == 7) {
        ZUPlatformInfo info;
        if (info.setRegString(argv[5], "sORARUNBKPONDBROLE", argv[6]) != ZU_REG_OK) return 3;
        std::printf("flagsAgain=%u\n", GetOraRunBackupOnStandby());
    }
    delete event;
    return 0;
}

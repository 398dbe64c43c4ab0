// Runs backup piece lookups in a process of its own, so that the process-wide log-sweep setting
// starts undetermined. The registry and the management database are those of ZU_REGISTRY_DIR.
//
//   osc-lookup APPID SECTION COMMAND...
//     lookup NAME TIME        CheckIndexAndDataServerAPI on the context of APPID
//     setreg SECTION KEY INT  writes a registry value in between
//     instance                says whether the context holds an instance entity
//
// Prints one line per command and, as they happen, the structured log records:
//   log <level> <text>
//   lookup <name> = <result> [data <path> | index <item name> <subclient id>] setting <value>
//   instance <set|null>
// Exit code: 0, or 2 for a usage error or a context that cannot be read.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "oralib/OscLogBackupUtility.h"
#include "oralib/Registry.h"
#include "oralib/SimpleDbContext.h"
#include "platform/Log.h"

namespace {

class PrintingSink : public ZuLogSink {
public:
    void Write(const ZuLogRecord& record) override {
        if (record.channel != ZU_LOG_STRUCTURED) return;
        std::printf("log %d %s\n", record.level, record.text.c_str());
    }
};

int Usage() {
    std::fprintf(stderr, "usage: osc-lookup APPID SECTION [lookup NAME TIME | setreg SECTION KEY "
                         "INT | instance]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    PrintingSink sink;
    ZuSetLogSink(&sink);

    SimpleDbContext context(std::strtoul(argv[1], nullptr, 10));
    if (context.Initialize() != 0) {
        ZuSetLogSink(nullptr);
        std::fprintf(stderr, "osc-lookup: cannot read application %s\n", argv[1]);
        return 2;
    }
    const char* section = argv[2];
    int status = 0;
    for (int i = 3; i < argc && status == 0;) {
        const std::string command = argv[i];
        if (command == "lookup" && i + 2 < argc) {
            DataServerSearchFile* dataFile = nullptr;
            MdnUtilBrowse::MdnUtilBrowseItem* indexItem = nullptr;
            const time_t when = static_cast<time_t>(std::strtoll(argv[i + 2], nullptr, 10));
            const int result = OscLogBackupUtility::CheckIndexAndDataServerAPI(
                &context, argv[i + 1], dataFile, indexItem, when, section);
            std::printf("lookup %s = %d", argv[i + 1], result);
            if (dataFile) std::printf(" data %s", dataFile->path.c_str());
            if (indexItem) {
                std::printf(" index %s %d", indexItem->name.c_str(), indexItem->subclientId);
            }
            std::printf(" setting %d\n", OscLogBackupUtility::GetLogSweepSetting());
            i += 3;
        } else if (command == "setreg" && i + 3 < argc) {
            if (SetRegInt(argv[i + 1], argv[i + 2], std::atoi(argv[i + 3])) != 0) status = 2;
            i += 4;
        } else if (command == "instance") {
            std::printf("instance %s\n", context.GetInstance() ? "set" : "null");
            i += 1;
        } else {
            status = Usage();
        }
    }
    std::fflush(stdout);
    ZuSetLogSink(nullptr);
    return status;
}

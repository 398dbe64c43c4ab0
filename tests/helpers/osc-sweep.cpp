// Runs the sweep check in a process of its own, optionally as another user, on the registry and
// management database of ZU_REGISTRY_DIR.
//
//   osc-sweep MA_CLIENT_ID APP_ID [UID GID]
//
// With UID and GID the process drops every group and becomes that user before it starts. Prints
// the structured log records as "log <level> <text>" lines, then "result <value>". Exit code: 0 after a check, 2 for a
// usage error or when the user cannot be taken on.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "oralib/OscSweepCheck.h"
#include "platform/Entities.h"
#include "platform/Log.h"

namespace {

class PrintingSink : public ZuLogSink {
public:
    void Write(const ZuLogRecord& record) override {
        if (record.channel != ZU_LOG_STRUCTURED) return;
        std::printf("log %d %s\n", record.level, record.text.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: osc-sweep MA_CLIENT_ID APP_ID [UID GID]\n");
        return 2;
    }
    if (argc == 5) {
        const gid_t gid = static_cast<gid_t>(std::strtoul(argv[4], nullptr, 10));
        const uid_t uid = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            std::perror("osc-sweep: cannot become the user");
            return 2;
        }
    }
    PrintingSink sink;
    ZuSetLogSink(&sink);
    const unsigned long ma = std::strtoul(argv[1], nullptr, 10);
    ApplicationId app(std::strtoul(argv[2], nullptr, 10));
    const int result = oscSweepCheck(ma, &app);
    std::printf("result %d\n", result);
    std::fflush(stdout);
    ZuSetLogSink(nullptr);
    return 0;
}

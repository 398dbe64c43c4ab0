// Registry client for tests that need a second process:
//   registry_client set SECTION PREFIX COUNT   writes PREFIX0..PREFIX<COUNT-1> = "value-<i>-<pid>"
//   registry_client get SECTION KEY            prints the value, exit 1 when absent
//   registry_client put SECTION KEY VALUE      writes one value
// The registry root comes from ZU_REGISTRY_DIR as for any platform user.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Registry.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    ZUPlatformInfo info;
    if (mode == "set" && argc == 5) {
        const int count = std::atoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            const std::string key = std::string(argv[3]) + std::to_string(i);
            const std::string value = "value-" + std::to_string(i) + "-" + std::to_string(getpid());
            ZUPlatformInfo writer;
            if (!writer.setString(argv[2], key.c_str(), value.c_str(), -1)) return 1;
        }
        return 0;
    }
    if (mode == "get" && argc == 4) {
        std::string value;
        if (!info.getString(argv[2], argv[3], &value)) return 1;
        std::fwrite(value.data(), 1, value.size(), stdout);
        return 0;
    }
    if (mode == "put" && argc == 5) {
        return info.setRegString(argv[2], argv[3], argv[4]) == ZU_REG_OK ? 0 : 1;
    }
    return 2;
}

#include "oralib/BackupPieceFormat.h"

#include <stdio.h>

#include <cstdint>
#include <string>

#include "oralib/CmdLineUtils.h"
#include "oralib/Registry.h"
#include "platform/Entities.h"
#include "platform/Log.h"

void BackupPieceFormat(std::string& format, int zonesetId, bool jobIdPlaceholder, long long jobId) {
    static const char kTag[] = "OraAgentBase::BackupPieceFormat";
    EvEvent log;

    char value[256] = {0};
    if (GetRegistryItemValue("sDisableBackupPieceFormat", value, sizeof(value), nullptr, false) == 0 &&
        (value[0] == 'Y' || value[0] == 'y')) {
        log.Debug(kTag, "Backup piece format is disabled by sDisableBackupPieceFormat [%s]", value);
        return;
    }

    char custom[256] = {0};
    if (GetRegistryItemValue("sCustomBackupPieceFormat", custom, sizeof(custom), nullptr, false) == 0) {
        log.Debug(kTag, "Using custom backup piece format [%s] ", custom);
        format = TRIM(custom);
        return;
    }

    char buffer[257] = {0};
    int used = 0;
    // The id is widened with its sign, as the zoneset's identifier has always been passed.
    ZUZoneset zoneset(static_cast<uint64_t>(static_cast<int64_t>(zonesetId)));
    unsigned long number = 0;
    if (zoneset.getZonesetNumber(number, nullptr) == 0) {
        used = snprintf(buffer, sizeof(buffer), "%lx_", number);
    } else {
        log.Debug(kTag, "Unable to get zoneset number from Kestrane call");
    }
    if (used < 0) used = 0;
    if (jobIdPlaceholder)
        snprintf(buffer + used, sizeof(buffer) - used, "<ZUJOBID>_%%d_%%U");
    else
        snprintf(buffer + used, sizeof(buffer) - used, "%lld_%%d_%%U", jobId);
    format = buffer;
    log.Debug(kTag, "Using default backup piece format [%s] ", buffer);
}

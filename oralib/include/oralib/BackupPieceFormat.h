// The FORMAT text the agent gives RMAN for the names of backup pieces.
#pragma once

#include <string>

#include "oralib/Export.h"

// Decides the backup piece format from the agent's registry section "OracleAgent":
// - "sDisableBackupPieceFormat" beginning with 'Y' or 'y': no format; `format` is left as is.
// - "sCustomBackupPieceFormat" present: its value with surrounding white space removed.
// - otherwise the default: "<zoneset number in lower-case hex>_" (left out when the number
//   cannot be obtained), then the job id in decimal or "<ZUJOBID>" when `jobIdPlaceholder`,
//   then "_%d_%U" (RMAN's database name and unique name), e.g. "2a_12345_%d_%U".
// Never fails; logs under "OraAgentBase::BackupPieceFormat". Thread-safe.
ORALIB_EXPORT void BackupPieceFormat(std::string& format, int zonesetId, bool jobIdPlaceholder,
                                     long long jobId);

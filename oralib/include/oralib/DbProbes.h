// Whether a database is open, open for writing and in ARCHIVELOG mode, asked by short sqlplus
// scripts; and the configured database role for backups.
//
// Process-wide state: the role flags are read from the registry once per process, on first use,
// and kept; a later change of the registry value is seen only by a new process. Safe to call
// from several threads (a race on the first use reads the registry twice and stores the same
// value).
#pragma once

#include <cstdint>

#include "oralib/AgentContext.h"
#include "oralib/Export.h"

// Bits of the registry number "sORARUNBKPONDBROLE".
enum OraBackupRoleBit : uint32_t {
    ORA_RUN_DATA_BACKUP_ON_STANDBY = 1,
    ORA_RUN_LOG_BACKUP_ON_STANDBY = 2,
    ORA_RUN_LOG_BACKUP_ON_PRIMARY = 4,
    ORA_RUN_DATA_BACKUP_ON_PRIMARY = 8,
};

// The low 32 bits of the registry number "sORARUNBKPONDBROLE", read on first use from section
// "Hubnode" when bit 0 of the platform type is set, else from "OracleAgent"; 0 when absent.
ORALIB_EXPORT uint32_t GetOraRunBackupOnStandby();
// The flags masked with 1, 2, 4 and 8: the bit's value when it is set, else 0.
ORALIB_EXPORT uint32_t GetOraRunDataBackupOnStandby();
ORALIB_EXPORT uint32_t GetOraRunLogBackupOnStandby();
ORALIB_EXPORT uint32_t GetOraRunLogBackupOnPrimary();
ORALIB_EXPORT uint32_t GetOraRunDataBackupOnPrimary();

// 0 when the database answers as open ("STATUS=OPEN;" selected from DUAL) or, when log backups
// run on the primary (bit 4), as open READ WRITE; -1 otherwise, including any output that holds
// "ERROR at" or an Oracle error line (a line that begins with "ORA-", five digits and ":", the
// ORA-28002 warning excepted) and every failure to run the script (judged by the missing
// answer). An answer counts only on an output line that begins with it, so the marker inside
// an echoed statement never does. A privileged session on a mounted database reads DUAL too:
// a mounted standby answers as open unless bit 4 asks for READ WRITE. Logs on the
// context's handle under "OraLib::OraLibCheckDBStatus".
ORALIB_EXPORT int OraLibCheckDBStatus(OraAgentContext_t* ctx);

// 0 when the database is open, in ARCHIVELOG mode and, when log backups run on the primary
// (bit 4), open READ WRITE; -1 otherwise. Two sqlplus runs: the open check, then the mode check
// ("Mode=" log mode, ",OpenM=" open mode). Logs under
// "OraLib::OraLibCheckDBStatusAndArchiveLogMode".
ORALIB_EXPORT int OraLibCheckDBStatusAndArchiveLogMode(OraAgentContext_t* ctx);

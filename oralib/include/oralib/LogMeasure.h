// Archive log and space measurement: where the database writes its archived redo logs and how
// many of them there were never backed up, how many entries a destination folder holds on disk,
// and how much of the fast recovery area or of an ASM disk group is still free.
//
// The database is asked through short sqlplus scripts (OraLibExecuteSQLScript) that each select
// one text made of a marker, a value and "^". The value is read from the first output line that
// begins with the marker and holds a "^" after it (SQL*Plus prompts in front do not count), so
// a marker inside an echoed, failed statement never passes for an answer. A script whose output
// holds an Oracle error line (one that begins with "ORA-", five digits and ":"; the ORA-28002
// warning excepted) or "ERROR at", or has no such answer line, counts as failed, whatever the
// language of the rest; the status of the tool run itself is not judged. Destination and
// disk group names go into the SQL text as string literals with every single quote doubled, so a
// name can never end its literal early.
//
// Every call runs on the caller's thread and logs through the context's EvEvent under the tag
// "OraLib::" and its own name. None of them throws.
#pragma once

#include <string>

#include "oralib/AgentContext.h"
#include "oralib/Export.h"

// Finds the archive destination (the first VALID row of V$ARCHIVE_DEST; for a destination in
// the fast recovery area the area's name, and then isFRA becomes true) and counts the archived
// logs that are still available, were never backed up and whose names begin with it (an ASM
// destination "+DG" matches "+DG/..."; a file-system one is a plain name prefix).
// `count` is set to 0 at once and to the number of logs on success. `destPath` receives the
// destination as soon as it is known, so it may be set when the count itself fails. `isFRA` is
// only ever set to true; the caller presets it. Returns 0 on success, -1 on failure (also for a
// null context).
ORALIB_EXPORT int OraLibGetNumberOfLogsToArchive(OraAgentContext_t* ctx, int& count,
                                                 std::string& destPath, bool& isFRA);

// Counts the entries of the folder `dirPath`, files and folders alike, leaving out ".", "..",
// "lost+found" and ".snapshot". When the folder cannot be opened and the path holds a "/", its
// last component is taken as a name prefix in the parent folder ("/u01/arch/log_" counts the
// entries of /u01/arch whose names begin with "log_"). `count` is set to 0 first. Returns 0 on
// success, -1 when neither could be opened or the listing failed. The context only supplies the
// log handle (null logs to a handle of its own).
ORALIB_EXPORT int OraLibGetNumLogsOnDisk(OraAgentContext_t* ctx, std::string& dirPath, int& count);

// The free share, in whole percent, of the fast recovery area (isFRA: 100 minus the whole part
// of the summed used percentages in V$RECOVERY_AREA_USAGE) or of the ASM disk group `diskGroup`
// (name without "+", matched exactly as given; the whole part of free over total megabytes).
// `percentFree` is written only on success (a negative reading is stored as 0). Returns 0 on
// success, -1 on failure (also for a disk group that does not exist, and for a null context).
ORALIB_EXPORT int OraLibGetDiskPercentFreeByLogsToArchive(OraAgentContext_t* ctx,
                                                          unsigned long& percentFree,
                                                          std::string& diskGroup, bool isFRA);

// `text` as the body of an SQL string literal: every single quote doubled.
ORALIB_EXPORT std::string OraLibSqlQuoteLiteral(const std::string& text);

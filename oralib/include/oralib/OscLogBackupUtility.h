// Lookup of one backup piece among the log backups of a database context: first the context's
// two caches, then (when log sweeping is enabled for the process) the data server on the media
// agents' disks and the index.
//
// Out-arguments are written only on success and point into the context's caches: they stay
// valid until the next search or browse on the same context refills that cache.
//
// The log-sweep setting is process-wide: the first lookup of the process determines it (from
// the registry value "EnableLogSweep", else from the instance's dump sweep schedule) and it is
// kept for the life of the process. Not thread-safe: the lookups of one context run on one
// thread, and two threads making the first lookup at once may both determine the setting.
#pragma once

#include <ctime>

#include "oralib/DbContext.h"
#include "oralib/Export.h"

class ORALIB_EXPORT OscLogBackupUtility {
public:
    // 0 when the piece was found (then dataFile or indexItem points at its entry), 1 when it was
    // not, -1 when context is null (nothing else is touched then). A lookupTime of 0 browses the
    // index from 2018-01-01 00:00:00 local time; registrySection names the agent's registry
    // section (without the leading "~").
    static int CheckIndexAndDataServerAPI(DbContext* context, const char* pieceName,
                                          DataServerSearchFile*& dataFile,
                                          MdnUtilBrowse::MdnUtilBrowseItem*& indexItem,
                                          time_t lookupTime, const char* registrySection);

    // The data path cache: the first file whose name equals pieceName byte for byte. 0 found,
    // 1 not found (also when there is no cache).
    static int SearchMADataPathCache(OSCLogBackupSweeping& sweep, const char* pieceName,
                                     DataServerSearchFile*& dataFile);

    // The indexing result cache: the first item whose name contains the base name of
    // pieceName. A hit sets the sweep state's OSC subclient id from the item while it is 0.
    // 0 found, 1 not found (also when there is no cache).
    static int SearchIndexingResultCache(OSCLogBackupSweeping& sweep, const char* pieceName,
                                         MdnUtilBrowse::MdnUtilBrowseItem*& indexItem);

    // Searches the media agents' data paths through the context's reader (created on first use)
    // into the data path cache, then the cache. 0 found, 1 not found, -1 no reader.
    static int LookupMADataPathsUsingDataServerAPI(DbContext* context, const char* pieceName,
                                                   DataServerSearchFile*& dataFile);

    // Browses the index by item name into the indexing result cache, then searches the cache
    // (also after a failed browse). 0 found, 1 not found.
    static int LookupIndexForBackupPiece(DbContext* context, const char* pieceName,
                                         MdnUtilBrowse::MdnUtilBrowseItem*& indexItem,
                                         time_t lookupTime);

    // The process-wide setting: -1 not yet determined, 0 disabled, other values enabled.
    static int GetLogSweepSetting();
};

// Shutting down and removing a test clone of a database. The library does not stop the
// database itself: it starts the agent's clean-up executable (<installation>/Modulon/ZaVivArize,
// the installation directory being "dTARVIKHOME" of registry section "Base") with the clone's
// parameters, waits for it to connect back under the service "OraDBCleanup.<id>", sends it the
// snapshot's volume information and waits for it to end.
//
// The service name is taken before the process is started, and only that process (by its
// process id) is handed the snapshot: a clean-up process left over from an earlier attempt on
// the same name is turned away unanswered, and a second call while the name is in use fails
// without starting anything and without disturbing the call that holds the name.
#pragma once

#include "oralib/Export.h"

class SMVolSnapInfo;

// Called by name by the snapshot framework (C linkage, plain symbol name).
//
// `snapInfo`: the snapshot's volume information, sent to the clean-up process as it is.
// `cloneMetaData`: the clone's metadata, a serialised Mdn::OracleTestCloneMetaData message.
//
// The clean-up process gets its arguments as a vector, one value per argument and without a
// shell: host names, SIDs, paths and the like reach it exactly as given, whatever characters
// they hold.
//
// Returns the clean-up process's exit status (0 when it cleaned up). -1 when nothing was or
// could be cleaned up: missing or unreadable metadata or snapshot information, no installation
// directory, a destination client whose name cannot be read, a malformed staging path, the
// service name in use by another call, a process that cannot be started or does not connect
// back in time, a failed exchange, a wait that fails. Once started, the clean-up process is never killed by this call; it is reaped
// when it ends. Blocks the caller until the process ends. Nothing is thrown.
ORALIB_C_EXPORT int shutDownOracleDatabase(SMVolSnapInfo* snapInfo, const char* cloneMetaData);

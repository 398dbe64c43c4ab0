// The platform's runtime folder (sockets of local services, the service check-in file) and
// the time-out unit of its network waits.
#pragma once

#include <string>

#include "platform/Export.h"

// The runtime folder, created (mode 0700) when missing. Taken from the registry value
// "dZURUNTIMEDIR" of section "Base"; without it, the folder ".run" of the current instance
// in the registry (<registry root>/<instance>/.run). A folder that is already there is used
// only when it is a directory (not a link to one), owned by the effective user or root, that
// neither group nor others may write in. Empty when it cannot be created or is refused;
// *error (when not null) then says why, e.g. "the runtime folder /x has mode 0777; group and
// others must not write in it".
ZU_EXPORT std::string ZuRuntimeDirectory(std::string* error);
ZU_EXPORT std::string ZuRuntimeDirectory();

// Milliseconds in one unit of a network time-out (CZuNetwork waits take their time-outs in
// these units). The environment variable "ZU_NET_TIMEOUT_UNIT_MS" when it holds a positive
// whole number, else the registry value "nZUNETTIMEOUTUNITMS" of section "Base" when it does,
// else 1000 (seconds). Tests shrink the unit so that a peer that never comes ends in moments.
ZU_EXPORT long ZuNetTimeoutUnitMs();

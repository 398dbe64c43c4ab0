// The platform's runtime folder (sockets of local services, the service check-in file) and
// the time-out unit of its network waits.
#pragma once

#include <string>

#include "platform/Export.h"

// The runtime folder, created (mode 0700) when missing. Taken from the registry value
// "dZURUNTIMEDIR" of section "Base"; without it, the folder ".run" of the current instance
// in the registry (<registry root>/<instance>/.run). Empty when it cannot be created.
ZU_EXPORT std::string ZuRuntimeDirectory();

// Milliseconds in one unit of a network time-out (CZuNetwork waits take their time-outs in
// these units). The environment variable "ZU_NET_TIMEOUT_UNIT_MS" when it holds a positive
// whole number, else the registry value "nZUNETTIMEOUTUNITMS" of section "Base" when it does,
// else 1000 (seconds). Tests shrink the unit so that a peer that never comes ends in moments.
ZU_EXPORT long ZuNetTimeoutUnitMs();

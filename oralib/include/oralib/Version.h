// Version of liboralib.so, for programs that want to report what they loaded.
#pragma once

#include "oralib/Export.h"

ORALIB_C_EXPORT const char* OraLibVersion(void);

#include "oralib/Version.h"

const char* OraLibVersion(void) { return "1.0.0"; }

#include "oralib/Version.h"

const char* OraLibVersion(void) { return ORALIB_VERSION_STRING; }

#include "platform/Platform.h"

const char* ZuPlatformVersion() { return "1.0.0"; }

// All platform service families in one include.
#pragma once

#include "platform/Export.h"

ZU_EXPORT const char* ZuPlatformVersion();
#include "platform/ArchiveFile.h"

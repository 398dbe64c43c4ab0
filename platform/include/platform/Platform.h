// All platform service families in one include.
#pragma once

#include "platform/Export.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

ZU_EXPORT const char* ZuPlatformVersion();

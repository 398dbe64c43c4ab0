// All platform service families in one include.
#pragma once

#include "platform/Export.h"
#include "platform/ArchiveFile.h"
#include "platform/Database.h"
#include "platform/Entities.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/JobControl.h"
#include "platform/Log.h"
#include "platform/Messages.h"
#include "platform/Network.h"
#include "platform/Password.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/Runtime.h"
#include "platform/Snapshot.h"
#include "platform/Storage.h"
#include "platform/Strings.h"

ZU_EXPORT const char* ZuPlatformVersion();

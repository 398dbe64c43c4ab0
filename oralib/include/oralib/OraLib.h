// The whole exported interface of liboralib.so. Code outside the library needs only this
// header (and the platform headers it pulls in) and the shared library itself.
#pragma once

#include "oralib/Export.h"
#include "oralib/Version.h"
// Each subsystem header is listed once below, in the order the subsystems build on each other.
#if __has_include("oralib/Registry.h")
#include "oralib/Registry.h"
#endif
#if __has_include("oralib/ChildProcess.h")
#include "oralib/ChildProcess.h"
#endif
#if __has_include("oralib/AgentContext.h")
#include "oralib/AgentContext.h"
#endif
#if __has_include("oralib/OracleEnv.h")
#include "oralib/OracleEnv.h"
#endif
#if __has_include("oralib/ScriptExec.h")
#include "oralib/ScriptExec.h"
#endif
#if __has_include("oralib/DbProbes.h")
#include "oralib/DbProbes.h"
#endif
#if __has_include("oralib/LogMeasure.h")
#include "oralib/LogMeasure.h"
#endif
#if __has_include("oralib/Qualification.h")
#include "oralib/Qualification.h"
#endif
#if __has_include("oralib/RMANLogParser.h")
#include "oralib/RMANLogParser.h"
#endif
#if __has_include("oralib/OraErrors.h")
#include "oralib/OraErrors.h"
#endif
#if __has_include("oralib/BackupPieceFormat.h")
#include "oralib/BackupPieceFormat.h"
#endif
#if __has_include("oralib/RmanPieceStore.h")
#include "oralib/RmanPieceStore.h"
#endif
#if __has_include("oralib/DbContext.h")
#include "oralib/DbContext.h"
#endif
#if __has_include("oralib/SimpleDbContext.h")
#include "oralib/SimpleDbContext.h"
#endif
#if __has_include("oralib/OscLogBackupUtility.h")
#include "oralib/OscLogBackupUtility.h"
#endif
#if __has_include("oralib/OscSweepCheck.h")
#include "oralib/OscSweepCheck.h"
#endif
#if __has_include("oralib/CloneCleanup.h")
#include "oralib/CloneCleanup.h"
#endif
#if __has_include("oralib/CmdLineUtils.h")
#include "oralib/CmdLineUtils.h"
#endif
#if __has_include("oralib/HostIdentity.h")
#include "oralib/HostIdentity.h"
#endif
#if __has_include("oralib/ConnectPassword.h")
#include "oralib/ConnectPassword.h"
#endif
#if __has_include("oralib/DirUtils.h")
#include "oralib/DirUtils.h"
#endif

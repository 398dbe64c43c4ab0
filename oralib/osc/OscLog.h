// Structured log records of the disk log-backup code. Each record carries the writing
// operation's full signature and its line. Errors are written whatever the writer's level; a
// record of level L only when the writer's current level is at least L.
#pragma once

#include "platform/Log.h"

#define OSC_LOG(level, ...)                                                                   \
    do {                                                                                      \
        if (g_ptrLogWriter && g_ptrLogWriter->getLevel() >= (level))                          \
            g_ptrLogWriter->write((level), __PRETTY_FUNCTION__, __LINE__, 0, 0, __VA_ARGS__); \
    } while (0)

#define OSC_ERROR(...)                                                                     \
    do {                                                                                   \
        if (g_ptrLogWriter)                                                                \
            g_ptrLogWriter->write(-1, __PRETTY_FUNCTION__, __LINE__, 0, 0, __VA_ARGS__);   \
    } while (0)

// Symbol visibility for liboralib.so: everything is hidden unless marked.
#pragma once

#define ORALIB_EXPORT __attribute__((visibility("default")))
#define ORALIB_C_EXPORT extern "C" __attribute__((visibility("default")))
